// The installer brings Microsoft Edge WebView2 Runtime to a PC that lacks it: it downloads
// Microsoft's Evergreen bootstrapper and runs it for this user, but only once Windows has checked
// its Authenticode signature (WinVerifyTrust) and the signer is Microsoft. A file that is not
// signed, whose signature does not hold, or that someone else signed is never run.
//
// What follows from Windows' answer (its code and the signer's certificate names) is decided
// here, platform-free, with the owner's words and the installer's exit status for each case;
// the Windows helper (platform/win/runtime_setup.cpp) only asks Windows and carries it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

// Microsoft's documented link to the Evergreen bootstrapper, and the name it is saved under.
inline constexpr std::string_view k_webview2_bootstrapper_url = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr std::string_view k_webview2_bootstrapper_name = "MicrosoftEdgeWebview2Setup.exe";
// Installs the runtime for the user who runs it (no administrator rights), without its window.
inline constexpr std::string_view k_webview2_bootstrapper_args = "/silent /install";
// Where an installed runtime registers its version ("pv"), machine-wide or for the user; a
// version of "0.0.0.0" is what an uninstalled one leaves behind.
inline constexpr std::string_view k_webview2_client_key =
    "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The name a Microsoft code-signing certificate carries, as common name and organisation.
inline constexpr std::string_view k_microsoft_signer = "Microsoft Corporation";

// The installer's exit status for each way the runtime's installation can end (VELK itself is
// installed in every case; 3 is VELK being open, which stops the installer before).
enum class runtime_setup_status : int {
    installed = 0,
    download_failed = 4,     // nothing was run
    refused = 5,             // the download was not signed by Microsoft: deleted, never run
    bootstrapper_failed = 6, // Microsoft's bootstrapper ran and the runtime is still missing
};

// How Windows judged the file's signature (from WinVerifyTrust's answer).
enum class signature_trust {
    trusted,             // signed, unaltered, by a certificate this PC trusts
    not_signed,          // no signature at all
    altered,             // signed, but the file is not what was signed
    untrusted,           // the signature's certificate does not lead to a root this PC trusts
    revoked,             // the certificate was withdrawn by its issuer
    revocation_unknown,  // whether it was withdrawn could not be found out (offline)
    expired,             // the certificate had expired when it was signed
    other,
};
signature_trust trust_from_code(std::uint32_t code);

// The signer's certificate, as Windows read it from the signature (empty when there is none).
struct signer_names {
    std::string common_name;
    std::string organization;
};

struct bootstrapper_decision {
    bool run = false;
    runtime_setup_status status = runtime_setup_status::refused;
    std::string message;  // Spanish, for the owner; empty when it is run
};

// Whether the downloaded bootstrapper may run: trusted by Windows and signed by Microsoft (the
// common name and the organisation both, exactly).
bootstrapper_decision decide_bootstrapper(std::uint32_t trust_code, const signer_names& signer);

// What the owner reads when the download failed (the cause as the system words it), when the
// bootstrapper ran and answered `exit_code`, and when it answered success but no runtime is
// registered afterwards.
std::string download_failed_text(std::string_view cause);
std::string bootstrapper_failed_text(std::uint32_t exit_code);
std::string runtime_still_missing_text();

}  // namespace velk
