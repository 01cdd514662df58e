// Keys and signatures made by the real minisign 0.11, fixed so that the signature tests need no
// minisign program (the Windows tests run under Wine, where there is none):
//   printf "the package's bytes\n" > package
//   minisign -G -W -p pub -s sec;  minisign -G -W -p other.pub -s other.sec
//   minisign -S -H -s sec -m package -x package.minisig -t "$comment"
//   minisign -S -l -s sec -m package -x package.legacy.minisig -t "$comment"
//   minisign -S -H -s other.sec -m package -x other.minisig -t "$comment"
// with $comment being kComment below; the secret keys were thrown away.
#pragma once

namespace pellix::testing::minisign_fixtures {

constexpr const char* kComment =
    "timestamp:1764579600\tfile:pellix-desktop_2.2.0_linux-x86_64-appimage";

constexpr const char* kPackage = "the package's bytes\n";

constexpr const char* kPublicKey =
    "untrusted comment: minisign public key DC87E3B59CA93481\n"
    "RWSBNKmcteOH3Cj+hFkf5qaH94xxbNW9Ny6arqqlHXIuxzJH2lxIWSNM\n";

constexpr const char* kOtherPublicKey =
    "untrusted comment: minisign public key E595C8BFF01E5404\n"
    "RWQEVB7wv8iV5eOqRFuDxgfMJhdFaMJtdlvzjAXU6KToeDIcdDLC8yfn\n";

// Prehashed (-H), by the key above.
constexpr const char* kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUSBNKmcteOH3AwRHnOPblmKTxiDiVwgGu0lnmwDQhytKvfjQGn0IvhjODTuo0VfBLRZ5abeucELFodHSeTFfksMvXD27c"
    "IcmQQ=\n"
    "trusted comment: timestamp:1764579600\tfile:pellix-desktop_2.2.0_linux-x86_64-appimage\n"
    "/sil2BZVClnhymxbO+/ihgqed7am69evNyzzqNPj1lDZ+/CXmxQxL64ILLSFJ3aQzeDigcIYau5Jg8YIpSSDBw==\n";

// Legacy (-l): the signature covers the file itself, not its BLAKE2b-512 hash.
constexpr const char* kLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWSBNKmcteOH3GsMXemFzh0Xu1ejinCY3C4EXX5V5haOzhFeKLNsO77ekF2H3e9N+txjSNO5VytWIVlQbaWiXkHTgOXw9A"
    "zy7gM=\n"
    "trusted comment: timestamp:1764579600\tfile:pellix-desktop_2.2.0_linux-x86_64-appimage\n"
    "5pimxhuCLUGWxh1jdY71/R21B3fFuVOei2jIDSHTwDfKeP+s4D3ia0K7JwpAPvy6j+m4z5qT4guodHurpvGNDw==\n";

// Prehashed, by the other key.
constexpr const char* kOtherSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQEVB7wv8iV5Q5gCFIVla/PmYMMB+qZStxdxBT/+LIuubQ1081N9lkQqXR8N2mFhMrW44Pj5eEQCJ6G55RfWNeoKHEJHl"
    "OxjwY=\n"
    "trusted comment: timestamp:1764579600\tfile:pellix-desktop_2.2.0_linux-x86_64-appimage\n"
    "rGwPO3BFr+Uuzgos9MOzv3DVvs5IWVTliVbejUdI7+atzbAiP1GMBZUjxuWHLzZOrxwFQ8cDYUBepAjAgyw9DQ==\n";

}  // namespace pellix::testing::minisign_fixtures
