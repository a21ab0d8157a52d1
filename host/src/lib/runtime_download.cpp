/*
 * Turns a numeric signature verdict and the signer's names into a run-or-refuse decision, and
 * words each failure in Spanish for the owner. The decision first reduces the code to a category
 * and returns at the first ground for refusal, so the names are compared only when the code was 0.
 * The remaining texts cover a failed download, a failed run and a run that left no runtime. No
 * state is kept between calls, and each failure text ends with the same advice on what to do
 * meanwhile.
 */
#include "lib/runtime_download.hpp"

#include "lib/start_failure.hpp"

namespace velk {

namespace {

// What the owner can do meanwhile, whatever went wrong: VELK is installed either way.
constexpr std::string_view k_meanwhile =
    " VELK quedó instalado. Instale «Microsoft Edge WebView2 Runtime» desde la página de Microsoft "
    "(https://developer.microsoft.com/microsoft-edge/webview2/) y, mientras tanto, abra VELK y elija "
    "«Abrir VELK en el navegador».";

// `cause` lands in the middle of a sentence, so it starts in lower case and carries no full stop;
// the advice that follows brings its own leading space.
std::string refused(std::string_view cause) {
    return "El archivo descargado no se ejecutó: " + std::string(cause) + "." + std::string(k_meanwhile);
}

}  // namespace

// The codes are compared as unsigned 32-bit values: a signed -2146762496 has to arrive converted,
// as 0x800B0100, to match its case.
signature_trust trust_from_code(std::uint32_t code) {
    switch (code) {
        case 0: return signature_trust::trusted;
        case 0x800B0100u:  // TRUST_E_NOSIGNATURE
        case 0x800B0003u:  // TRUST_E_SUBJECT_FORM_UNKNOWN: not a file that can carry a signature
            return signature_trust::not_signed;
        case 0x80096010u:  // TRUST_E_BAD_DIGEST
        case 0x80091007u:  // CRYPT_E_HASH_VALUE
            return signature_trust::altered;
        case 0x800B0109u:  // CERT_E_UNTRUSTEDROOT
        case 0x800B010Au:  // CERT_E_CHAINING
        case 0x800B010Du:  // CERT_E_UNTRUSTEDTESTROOT
        case 0x800B0111u:  // TRUST_E_EXPLICIT_DISTRUST
        case 0x800B0004u:  // TRUST_E_SUBJECT_NOT_TRUSTED
        case 0x800B0110u:  // CERT_E_WRONG_USAGE: not a code-signing certificate
        case 0x80096004u:  // TRUST_E_CERT_SIGNATURE
            return signature_trust::untrusted;
        case 0x800B010Cu:  // CERT_E_REVOKED
            return signature_trust::revoked;
        case 0x800B010Eu:  // CERT_E_REVOCATION_FAILURE
        case 0x80092013u:  // CRYPT_E_REVOCATION_OFFLINE
        case 0x80092012u:  // CRYPT_E_NO_REVOCATION_CHECK
            return signature_trust::revocation_unknown;
        case 0x800B0101u:  // CERT_E_EXPIRED
            return signature_trust::expired;
        // A code not listed above ends in a refusal that shows the number, so an unfamiliar answer
        // never lets the file run.
        default: return signature_trust::other;
    }
}

bootstrapper_decision decide_bootstrapper(std::uint32_t trust_code, const signer_names& signer) {
    // Starts out as not run and refused, which is why the refusing branches below set only the
    // message.
    bootstrapper_decision d;
    switch (trust_from_code(trust_code)) {
        // The one category that leaves the switch. A new category needs its own return, or it
        // would reach the signer check as if the code had been 0.
        case signature_trust::trusted: break;
        case signature_trust::not_signed: d.message = refused("no está firmado"); return d;
        case signature_trust::altered:
            d.message = refused("su firma no corresponde al archivo (llegó dañado o alterado)");
            return d;
        case signature_trust::untrusted:
            d.message = refused("su firma no lleva a un certificado de confianza en este equipo");
            return d;
        case signature_trust::revoked: d.message = refused("el certificado de su firma fue revocado"); return d;
        case signature_trust::revocation_unknown:
            d.message = refused("no se pudo comprobar si el certificado de su firma sigue vigente (¿sin internet?)");
            return d;
        case signature_trust::expired: d.message = refused("el certificado de su firma está vencido"); return d;
        case signature_trust::other:
            d.message = refused("Windows no aceptó su firma (código " + hex_code(trust_code) + ")");
            return d;
    }
    // Exact, case-sensitive comparison of both names: a matching common name with an empty
    // organisation is still refused.
    if (signer.common_name != k_microsoft_signer || signer.organization != k_microsoft_signer) {
        const std::string who = signer.common_name.empty() ? std::string("alguien sin nombre") : "«" + signer.common_name + "»";
        d.message = refused("está firmado por " + who + ", no por Microsoft");
        return d;
    }
    // The status is set before anything has run, so it holds only if the run then succeeds.
    d.run = true;
    d.status = runtime_setup_status::installed;
    return d;
}

std::string download_failed_text(std::string_view cause) {
    return "No se pudo descargar «Microsoft Edge WebView2 Runtime» de Microsoft: " + std::string(cause) + "." +
           std::string(k_meanwhile);
}

std::string bootstrapper_failed_text(std::uint32_t exit_code) {
    return "El instalador de Microsoft no pudo instalar «Microsoft Edge WebView2 Runtime» (código " + hex_code(exit_code) +
           ")." + std::string(k_meanwhile);
}

std::string runtime_still_missing_text() {
    return "El instalador de Microsoft terminó, pero «Microsoft Edge WebView2 Runtime» no aparece instalado." +
           std::string(k_meanwhile);
}

}  // namespace velk
