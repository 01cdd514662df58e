// Which files the Windows opener hands to their default application. Windows "opens" a program,
// a script or a shortcut by running it, so only the kinds of file the tools write for people
// to read are opened; anything else is shown in its folder instead.
#pragma once

#include <filesystem>

namespace pellix {

// Whether `path` names a document by its extension (.log, .txt, .json …, any case).
bool is_document_name(const std::filesystem::path& path);

}  // namespace pellix
