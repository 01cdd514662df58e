; The Windows installer of Pellix: per user, into %LOCALAPPDATA%\Programs\Pellix, no administrator
; rights. Built by packaging/windows/make_installer.sh (script/package windows), which passes:
;   VERSION          the program's version (2.1.5, 2.1.6-beta.1)
;   VERSION_NUMERIC  the same as four numbers for the file's version resource (2.1.5.0)
;   BIN              the folder holding pellix-desktop.exe, WebView2Loader.dll, pellix.exe, kesto.exe
;   APP_ID           the program's AppUserModelID (PELLIX_APP_ID), put on the Start-menu shortcut
;   OUTFILE          the installer's path
;   NO_TOOLS         defined when pellix.exe and kesto.exe are the build's placeholders
;   ICON             optional: the program's icon, for the installer and uninstaller
;   WAIT_SECONDS     optional: how long /UPDATE waits for the program to end (default 120)
;
; Command line:
;   /S               silent: no window; failures end with an exit code (below)
;   /UPDATE          the program's own update (it starts the verified installer with /S /UPDATE,
;                    then exits): waits until the program has let go of its single-instance mutex,
;                    replaces the files and starts the new pellix-desktop.exe. Only success is
;                    silent: a failure shows its message box (not when PELLIX_NO_DIALOG=1 is set
;                    in the environment, for tests) and starts the old program again.
; Exit codes: 0 installed; 1 cancelled by the user; 3 Pellix is still running; 4 a file could not
; be written (the files as they were before are put back).
;
; The uninstaller ("Uninstall Pellix.exe" in the install folder) removes what this installer
; wrote and the web view's data folder (%LOCALAPPDATA%\Pellix\WebView2), nothing else: the
; user's command-line links (%LOCALAPPDATA%\Pellix\bin), the PATH entry and the data in
; %APPDATA%\pellix and %LOCALAPPDATA%\pellix stay; the program's own "Uninstall" takes those back.

Unicode true
; Debian's makensis builds a 32-bit installer otherwise; wine64 runs only a 64-bit one, and
; Pellix is a 64-bit program.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!macro REQUIRE name
  !ifndef ${name}
    !error "${name} is not defined: make_installer.sh passes it"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE VERSION_NUMERIC
!insertmacro REQUIRE BIN
!insertmacro REQUIRE APP_ID
!insertmacro REQUIRE OUTFILE
!define /ifndef WAIT_SECONDS 120

!define PRODUCT "Pellix"
!define PROGRAM "pellix-desktop.exe"
!define UNINSTALLER "Uninstall Pellix.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellix"
; Beside the files while an install replaces them: the new files, then the old ones moved aside.
!define NEW_DIR "update-new"
!define OLD_DIR "update-old"
!define EXIT_CANCELLED 1
!define EXIT_RUNNING 3
!define EXIT_CANNOT_WRITE 4

!ifdef NO_TOOLS
  !define TOOLS_NOTE "This build carries placeholders, not the pellix and kesto tools."
  Name "${PRODUCT} (without the pellix and kesto tools)"
!else
  !define TOOLS_NOTE "It carries the pellix and kesto tools of this release."
  Name "${PRODUCT}"
!endif
!define DESCRIPTION "Desktop companion of Pellix, for governed AI coding agents. ${TOOLS_NOTE}"

OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Pellix"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION_NUMERIC}"
VIFileVersion "${VERSION_NUMERIC}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "Pellix"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Pellix"
VIAddVersionKey /LANG=1033 "FileDescription" "Pellix ${VERSION} setup. ${TOOLS_NOTE}"
VIAddVersionKey /LANG=1033 "Comments" "${DESCRIPTION}"

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include MUI2.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start Pellix"
!insertmacro MUI_PAGE_INSTFILES
; An update has started the new version itself: no last page offering to.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInUpdate
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var UpdateMode      ; 1 with /UPDATE
Var MutexName       ; Local\Pellix.Desktop.{the user's SID}, as src/app/single_instance_win32.cpp names it
Var UserSid

; ---------------------------------------------------------------------------------------------
; Shared by the installer and the uninstaller (un. prefix).

; The user's SID as text (S-1-5-21-...) into $UserSid and the mutex name into $MutexName; both
; empty when the SID cannot be read (then no running program can be seen, as the program itself
; takes every start for a first one then).
!macro DEFINE_READ_MUTEX_NAME prefix
Function ${prefix}ReadMutexName
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $UserSid ""
  StrCpy $MutexName ""
  ; TOKEN_QUERY (8) on our own process (the pseudo handle -1)
  System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r0) i .r1'
  ${If} $1 <> 0
    StrCpy $2 0
    System::Call 'advapi32::GetTokenInformation(p r0, i 1, p 0, i 0, *i .r2)'  ; TokenUser: its size
    ${If} $2 > 0
      System::Alloc $2
      Pop $3
      System::Call 'advapi32::GetTokenInformation(p r0, i 1, p r3, i r2, *i .r2) i .r1'
      ${If} $1 <> 0
        System::Call '*$3(p .r2)'  ; TOKEN_USER.User.Sid
        System::Call 'advapi32::ConvertSidToStringSidW(p r2, *p .r1) i .r2'
        ${If} $2 <> 0
          System::Call '*$1(&w${NSIS_MAX_STRLEN} .s)'
          Pop $UserSid
          System::Call 'kernel32::LocalFree(p r1)'
        ${EndIf}
      ${EndIf}
      System::Free $3
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  ${If} $UserSid != ""
    StrCpy $MutexName "Local\Pellix.Desktop.$UserSid"
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_READ_MUTEX_NAME ""
!insertmacro DEFINE_READ_MUTEX_NAME "un."

; Pushes 1 while a Pellix of this user runs (it holds the mutex, and the mutex is owned by this
; user), else 0. A mutex of the name that another account made (a SID is no secret), or one we
; may not open, is not ours: the program itself goes on past it, and so does the installer.
!macro DEFINE_PROGRAM_RUNNING prefix
Function ${prefix}ProgramRunning
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  ${If} $MutexName != ""
    ; SYNCHRONIZE | READ_CONTROL
    System::Call 'kernel32::OpenMutexW(i 0x00120000, i 0, w "$MutexName") p .r0'
    ${If} $0 P<> 0
      StrCpy $3 1  ; ours unless its owner says otherwise
      ; SE_KERNEL_OBJECT (6), OWNER_SECURITY_INFORMATION (1)
      System::Call 'advapi32::GetSecurityInfo(p r0, i 6, i 1, *p .r1, p 0, p 0, p 0, *p .r2) i .r3'
      ${If} $3 = 0
        StrCpy $3 1
        ${If} $1 P<> 0
          System::Call 'advapi32::ConvertSidToStringSidW(p r1, *p .r1) i .r3'
          ${If} $3 <> 0
            System::Call '*$1(&w${NSIS_MAX_STRLEN} .s)'
            System::Call 'kernel32::LocalFree(p r1)'
            Exch $1
            StrCpy $3 0
            ${If} $1 == $UserSid
              StrCpy $3 1
            ${EndIf}
            Pop $1
          ${EndIf}
        ${EndIf}
        System::Call 'kernel32::LocalFree(p r2)'
      ${Else}
        StrCpy $3 1
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
  ${EndIf}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro DEFINE_PROGRAM_RUNNING ""
!insertmacro DEFINE_PROGRAM_RUNNING "un."

; An ordinary (not update) start while Pellix runs: asks the user to quit it; silent, it fails.
!macro DEFINE_ASK_TO_QUIT prefix what
Function ${prefix}AskToQuit
  Push $0
  ${Do}
    Call ${prefix}ProgramRunning
    Pop $0
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Pellix is running. Quit it (its tray icon's menu, Quit), then choose Retry to ${what}." \
      IDRETRY retry
    SetErrorLevel ${EXIT_CANCELLED}
    Quit
    retry:
  ${Loop}
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_ASK_TO_QUIT "" "install Pellix"
!insertmacro DEFINE_ASK_TO_QUIT "un." "uninstall it"

; ---------------------------------------------------------------------------------------------
; The installer.

Function SkipInUpdate
  ${If} $UpdateMode = 1
    Abort
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $UpdateMode 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $UpdateMode 1
  ${EndIf}
  Call ReadMutexName
  ; An update waits for the program in its section; an ordinary install asks first.
  ${If} $UpdateMode = 0
    Call AskToQuit
  ${EndIf}
FunctionEnd

; A failed install. $R8 says why, $R7 is the exit code. An update shows the message even when
; silent (only success is silent), unless PELLIX_NO_DIALOG=1, and starts the old program again;
; an ordinary silent install only ends with the code.
Function Fail
  ReadEnvStr $0 PELLIX_NO_DIALOG
  ${If} $UpdateMode = 1
    ${If} $0 != "1"
      MessageBox MB_OK|MB_ICONSTOP "Pellix ${VERSION} was not installed: $R8"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
      SetOutPath "$INSTDIR"
      ; The old version says so as it starts, so the user knows which one runs.
      Exec '"$INSTDIR\${PROGRAM}" --update-failed=${VERSION}'
    ${EndIf}
  ${Else}
    MessageBox MB_OK|MB_ICONSTOP "Pellix ${VERSION} was not installed: $R8" /SD IDOK
  ${EndIf}
  SetErrorLevel $R7
  Quit
FunctionEnd

; Update mode: waits until the program has let go of its mutex, at most WAIT_SECONDS.
Function WaitForProgramToEnd
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    Call ProgramRunning
    Pop $0
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    ${If} $1 >= ${WAIT_SECONDS}
      StrCpy $R8 "Pellix is still running. Quit it, then install the update again."
      StrCpy $R7 ${EXIT_RUNNING}
      Call Fail
    ${EndIf}
    Sleep 500
    Sleep 500
    IntOp $1 $1 + 1
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

; MoveFileExW(REPLACE_EXISTING | WRITE_THROUGH), tried for about five seconds: a program that
; has just let go of its mutex may still hold its files while it ends. Pushes 1 when moved.
!macro MOVE_FILE from to
  Push "${to}"
  Push "${from}"
  Call MoveFile
!macroend
Function MoveFile
  Exch $0  ; from
  Exch
  Exch $1  ; to
  Push $2
  Push $3
  StrCpy $3 0
  ${Do}
    System::Call 'kernel32::MoveFileExW(w r0, w r1, i 9) i .r2'
    ${If} $2 <> 0
    ${OrIf} $3 >= 20
      ${Break}
    ${EndIf}
    Sleep 250
    IntOp $3 $3 + 1
  ${Loop}
  ${If} $2 <> 0
    StrCpy $2 1
  ${EndIf}
  StrCpy $0 $2
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; The files, in the order they are put in place. Each is written into NEW_DIR first; then each
; old file is moved aside into OLD_DIR and the new one moved into its place. When one cannot be
; moved, every file is put back as it was.
!macro FOR_EACH_FILE function
  Push "${PROGRAM}"
  Call ${function}
  Push "WebView2Loader.dll"
  Call ${function}
  Push "pellix.exe"
  Call ${function}
  Push "kesto.exe"
  Call ${function}
  Push "${UNINSTALLER}"
  Call ${function}
!macroend

Var Failed      ; the file that could not be put in place, else empty
Var Placed      ; "|name|name|...|": the new files moved into place so far

Function PlaceFile
  Exch $0
  Push $1
  ${If} $Failed == ""
    ${If} ${FileExists} "$INSTDIR\$0"
      !insertmacro MOVE_FILE "$INSTDIR\$0" "$INSTDIR\${OLD_DIR}\$0"
      Pop $1
      ${If} $1 = 0
        StrCpy $Failed $0
      ${EndIf}
    ${EndIf}
    ${If} $Failed == ""
      !insertmacro MOVE_FILE "$INSTDIR\${NEW_DIR}\$0" "$INSTDIR\$0"
      Pop $1
      ${If} $1 = 0
        StrCpy $Failed $0
      ${Else}
        StrCpy $Placed "$Placed$0|"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Puts one file back: the old one when it was moved aside, else the new one goes.
Function RestoreFile
  Exch $0
  Push $1
  ${If} ${FileExists} "$INSTDIR\${OLD_DIR}\$0"
    !insertmacro MOVE_FILE "$INSTDIR\${OLD_DIR}\$0" "$INSTDIR\$0"
    Pop $1
  ${Else}
    ClearErrors
    ${WordFind} "$Placed" "|$0|" "E+1{" $1
    ${IfNot} ${Errors}
      Delete "$INSTDIR\$0"
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Saves the shortcut $R0 with the program's AppUserModelID (PKEY_AppUserModel_ID), so Windows
; groups the running window, its taskbar button and notifications under it. Pushes the HRESULT.
Function SetShortcutAppId
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  StrCpy $6 -1
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 ""
  ${If} $1 P<> 0
    ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}", .r2)'
    ${If} $2 P<> 0
      ${IPersistFile::Load} $2 '("$R0", ${STGM_READWRITE}).r6'
      ${If} $6 = 0
        ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}", .r3)'
        ${If} $3 P<> 0
          System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p .r4'
          ; PROPVARIANT { VT_LPWSTR, 6 reserved bytes, the string's address, padding }
          System::Call '*(&w${NSIS_MAX_STRLEN} "${APP_ID}")p .r5'
          System::Call '*(&i2 ${VT_LPWSTR}, &i6 0, p r5, p 0)p .r7'
          ${IPropertyStore::SetValue} $3 '(r4, r7).r6'
          ${If} $6 = 0
            ${IPropertyStore::Commit} $3 '().r6'
          ${EndIf}
          System::Free $7
          System::Free $5
          System::Free $4
          ${IUnknown::Release} $3 ""
          ${If} $6 = 0
            ${IPersistFile::Save} $2 '("$R0", 1).r6'
          ${EndIf}
        ${Else}
          StrCpy $6 -2
        ${EndIf}
      ${EndIf}
      ${IUnknown::Release} $2 ""
    ${EndIf}
    ${IUnknown::Release} $1 ""
  ${EndIf}
  StrCpy $0 $6
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Section "Pellix"
  ${If} $UpdateMode = 1
    Call WaitForProgramToEnd
  ${EndIf}

  ; The new files, beside the old ones (the same volume, so each move is a rename).
  RMDir /r "$INSTDIR\${NEW_DIR}"
  RMDir /r "$INSTDIR\${OLD_DIR}"
  ClearErrors
  CreateDirectory "$INSTDIR\${OLD_DIR}"
  SetOutPath "$INSTDIR\${NEW_DIR}"
  SetOverwrite try
  File "${BIN}\${PROGRAM}"
  File "${BIN}\WebView2Loader.dll"
  File "${BIN}\pellix.exe"
  File "${BIN}\kesto.exe"
  WriteUninstaller "$INSTDIR\${NEW_DIR}\${UNINSTALLER}"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\${NEW_DIR}\${UNINSTALLER}"
    SetOutPath "$INSTDIR"
    RMDir /r "$INSTDIR\${NEW_DIR}"
    RMDir /r "$INSTDIR\${OLD_DIR}"
    StrCpy $R8 "the files could not be written into $INSTDIR."
    StrCpy $R7 ${EXIT_CANNOT_WRITE}
    Call Fail
  ${EndIf}

  StrCpy $Failed ""
  StrCpy $Placed "|"
  !insertmacro FOR_EACH_FILE PlaceFile
  SetOutPath "$INSTDIR"
  ${If} $Failed != ""
    !insertmacro FOR_EACH_FILE RestoreFile
    RMDir /r "$INSTDIR\${NEW_DIR}"
    RMDir /r "$INSTDIR\${OLD_DIR}"
    StrCpy $R8 "$INSTDIR\$Failed could not be replaced (is Pellix still running?)."
    StrCpy $R7 ${EXIT_CANNOT_WRITE}
    Call Fail
  ${EndIf}
  RMDir /r "$INSTDIR\${NEW_DIR}"
  RMDir /r "$INSTDIR\${OLD_DIR}"

  ; The Start-menu shortcut, carrying the program's AppUserModelID.
  CreateShortcut "$SMPROGRAMS\Pellix.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0 \
    SW_SHOWNORMAL "" "${DESCRIPTION}"
  StrCpy $R0 "$SMPROGRAMS\Pellix.lnk"
  Call SetShortcutAppId
  Pop $0

  ; The entry in Settings, Apps.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Pellix"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "${DESCRIPTION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://pellix.dev"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; An update starts the new version; an ordinary install offers to on its last page.
  ${If} $UpdateMode = 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------------------------
; The uninstaller.

Function un.onInit
  SetShellVarContext current
  StrCpy $UpdateMode 0
  Call un.ReadMutexName
  Call un.AskToQuit
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\pellix.exe"
  Delete "$INSTDIR\kesto.exe"
  RMDir /r "$INSTDIR\${NEW_DIR}"
  RMDir /r "$INSTDIR\${OLD_DIR}"
  Delete "$INSTDIR\${UNINSTALLER}"
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Pellix.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The web view's data (design: the page needs no persistent web storage).
  RMDir /r "$LOCALAPPDATA\Pellix\WebView2"
SectionEnd
