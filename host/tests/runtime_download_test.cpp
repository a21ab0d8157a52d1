// Whether the installer runs the WebView2 bootstrapper it downloaded: only a file Windows trusts
// and Microsoft signed (Windows' answer × the signer's names → run or refuse, with the owner's
// words and the installer's exit status).
#include "lib/runtime_download.hpp"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Zero is the one answer in the table that lets the signer's names decide. The ten rows with
// another value end in a refusal, and eight of them carry Microsoft's own names, so a right name
// never makes up for a failed signature.
constexpr std::uint32_t k_trusted = 0;
// Both names have to match in full. With "Contoso" in second place the file is refused though the
// first name is right, and with "Microsoft Corporation Ltd" in first place it is refused though
// the second is right. The refusal quotes the first of the two.
const signer_names k_microsoft{"Microsoft Corporation", "Microsoft Corporation"};

TEST(BootstrapperDecision, OnlyATrustedSignatureByMicrosoftIsRun) {
    struct row {
        const char* what;
        std::uint32_t trust;
        signer_names signer;
        bool run;
        const char* says;  // part of the refusal
    };
    const row rows[] = {
        {"signed by Microsoft, trusted", k_trusted, k_microsoft, true, ""},
        {"signed by another company, trusted", k_trusted, {"Otra Empresa S.A.", "Otra Empresa S.A."}, false,
         "está firmado por «Otra Empresa S.A.», no por Microsoft"},
        {"Microsoft's name on another organisation's certificate", k_trusted, {"Microsoft Corporation", "Contoso"}, false,
         "está firmado por «Microsoft Corporation», no por Microsoft"},
        {"a name that only starts like Microsoft's", k_trusted, {"Microsoft Corporation Ltd", "Microsoft Corporation"}, false,
         "no por Microsoft"},
        {"a signer without names", k_trusted, {}, false, "está firmado por alguien sin nombre, no por Microsoft"},
        {"not signed", 0x800B0100u, {}, false, "no está firmado"},
        {"not a file that carries signatures", 0x800B0003u, {}, false, "no está firmado"},
        {"altered after signing, Microsoft's names", 0x80096010u, k_microsoft, false, "llegó dañado o alterado"},
        {"Microsoft's names under a root this PC does not trust", 0x800B0109u, k_microsoft, false,
         "su firma no lleva a un certificado de confianza en este equipo"},
        {"a broken chain", 0x800B010Au, k_microsoft, false, "no lleva a un certificado de confianza"},
        {"distrusted explicitly", 0x800B0111u, k_microsoft, false, "no lleva a un certificado de confianza"},
        {"revoked", 0x800B010Cu, k_microsoft, false, "el certificado de su firma fue revocado"},
        {"revocation not checkable", 0x80092013u, k_microsoft, false, "sigue vigente (¿sin internet?)"},
        {"expired", 0x800B0101u, k_microsoft, false, "el certificado de su firma está vencido"},
        {"any other answer", 0x80004005u, k_microsoft, false, "Windows no aceptó su firma (código 0x80004005)"},
    };
    // The rows share one loop, so the trace names the row that failed.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto d = decide_bootstrapper(r.trust, r.signer);
        EXPECT_EQ(d.run, r.run);
        // A file that may run has no message at all, so the checks on the refusal's wording are
        // left out for it.
        if (r.run) {
            EXPECT_EQ(d.status, runtime_setup_status::installed);
            EXPECT_EQ(d.message, "");
            continue;
        }
        EXPECT_EQ(d.status, runtime_setup_status::refused);
        // Searching backwards from position 0 can match only at the start: the result is 0 when
        // the message opens with these words and npos otherwise.
        EXPECT_EQ(d.message.rfind("El archivo descargado no se ejecutó: ", 0), 0u) << d.message;
        // The row holds a fragment, which leaves the sentence around it free to change. The last
        // row's fragment also fixes how a code is written: 0x80004005u must appear as
        // "0x80004005".
        EXPECT_NE(d.message.find(r.says), std::string::npos) << d.message;
        // What to do meanwhile is always said.
        EXPECT_NE(d.message.find("VELK quedó instalado"), std::string::npos) << d.message;
        EXPECT_NE(d.message.find("«Abrir VELK en el navegador»"), std::string::npos) << d.message;
    }
}

TEST(BootstrapperDecision, TheOtherEndsSayTheirCause) {
    const auto download = download_failed_text("no se encontró el servidor");
    // The cause passed in comes without a full stop. The text sets it after the colon and closes
    // the sentence itself.
    EXPECT_EQ(download.rfind("No se pudo descargar «Microsoft Edge WebView2 Runtime» de Microsoft: no se encontró el servidor.", 0),
              0u)
        << download;
    EXPECT_NE(download.find("«Abrir VELK en el navegador»"), std::string::npos);
    const auto ran = bootstrapper_failed_text(0x80040C01u);
    // The exit status is shown as 0x and eight digits with capital letters, so 0x80040C01u has to
    // read 0x80040C01.
    EXPECT_NE(ran.find("(código 0x80040C01)"), std::string::npos) << ran;
}

}  // namespace
}  // namespace velk
