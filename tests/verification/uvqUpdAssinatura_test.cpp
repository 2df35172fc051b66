// Signed updates: the statement, the ".sig" line, known answers of the
// verification with a fixed key pair, and the check of a file fetched from a
// copy location.
#include "verification/uvqUpdAssinatura.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdLog.h"
#include "vqtest.h"

namespace {

// A key pair made once by vqAdmin chave, and a signature made once by
// vqAdmin assinar of kArquivo as version 7 of vqExec.
constexpr const char* kChavePrivada = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgA6mnp4j6QO0/NleF
lBee2EwLQnS8XGyl02akNk0/PWmhRANCAAQ7JvgOoNNV4GZfaTnFOvZyH7ifFBma
nT6DU4mEfBZxx3Luk0SDRFiALHOVmUWrP9Rarv9WtuUz0pqjOU3WGh/u
-----END PRIVATE KEY-----
)";
constexpr const char* kChavePublica =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEOyb4DqDTVeBmX2k5xTr2ch+4nxQZmp0+g1OJhHwWccdy7pNEg0RYgCxzlZlFqz/UWq7/"
    "VrblM9KaozlN1hof7g==";
constexpr const char* kArquivo = "executor de teste, versão 7\n";
constexpr const char* kAssinatura =
    "vqsig1 lHu+EdIfMfURsmFTOQN16ZzB0YSFac/rPzUbbc3wlxidjc4n5EmTYbKSd6NsFPE6r65MjKjMlk5bCCk1HRNnEg==\n";
// The same made once by the Windows build (its key generation and signing).
constexpr const char* kChavePrivadaWindows = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQghSukqRl9mAmXjLPq
a3amD4VwUEThMcfCqy50xZk+b1qhRANCAASafnLwPbvmVxRDmyMof1fgFY+w235R
7IjdaJg6awKGo7i11J27uEOI53hR0lARj0TLC8XJAt13NYkqDLws1B8A
-----END PRIVATE KEY-----
)";
constexpr const char* kChavePublicaWindows =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEmn5y8D275lcUQ5sjKH9X4BWPsNt+UeyI3WiYOmsChqO4tdSdu7hDiOd4UdJQEY9EywvFyQLddzWJ"
    "Kgy8LNQfAA==";
constexpr const char* kAssinaturaWindows =
    "vqsig1 01Zy7OrcrHf9mkf3kpSnbi2a1a2LaXyjXGHaxf6873YaNIdFKe1UQ5k4Seo6DbCygFJ7jZyRFgfrrLQf0vMj9g==\n";
// Keys of another curve and another algorithm (made with openssl).
constexpr const char* kChaveP384 =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAElGJnHkg39ct10nf7hwVWTefe9NrXT/b+n+QpiBdOu/S6JKxqhPN6kaTKYxF/JSHnJsFlwb0+wNKdQTsiAWb"
    "5CdCtijCnYApvb5A62Wb16iYZ7DU/uRW3bJw0hVyqdg/F";
constexpr const char* kChaveEd25519 = "MCowBQYDK2VwAyEAKzpJTG7gsV4Cgk2ubs+KjmAo/xFXm7rWKi5WgYe/5IY=";
// kChavePrivada in the SEC1 form (openssl ec), and a P-384 private key.
constexpr const char* kChavePrivadaSEC1 = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIAOpp6eI+kDtPzZXhZQXnthMC0J0vFxspdNmpDZNPz1poAoGCCqGSM49
AwEHoUQDQgAEOyb4DqDTVeBmX2k5xTr2ch+4nxQZmp0+g1OJhHwWccdy7pNEg0RY
gCxzlZlFqz/UWq7/VrblM9KaozlN1hof7g==
-----END EC PRIVATE KEY-----
)";
constexpr const char* kChavePrivadaP384 = R"(-----BEGIN PRIVATE KEY-----
MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDDCDfxwXgCGicqqTMBl
EiJ5Y4QBECYAFQZm8M0YORUyZ6zFbwUV/cABy/wKyFyDb4ahZANiAARms7cBJjuF
7oX4cN6d1FbhSkjl4WucEs6aS0+BKyqbehrD0Etq+ylfT1ZRdUJJoQ0AbTc1mJFm
EK6WGlHR1xyxX76rCiG2h1Hy2p90qQbLFOlVpxID7/XGxQznn2CvM0c=
-----END PRIVATE KEY-----
)";

std::string Bytes(const vq::TAssinatura& a) { return std::string(a.begin(), a.end()); }

class Assinatura : public vqtest::TesteComPasta {
 protected:
  void SetUp() override {
    TesteComPasta::SetUp();
    vqtest::GraveArquivo(Arq("vqExec"), kArquivo);
    vqtest::GraveArquivo(Arq("vqExec.sig"), kAssinatura);
  }
};

TEST(AssinaturaFormato, Sha256OfKnownFiles) {
  vqtest::PastaTemporaria pasta;
  struct Caso {
    std::string conteudo, sha;
  } casos[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read: the file is hashed in pieces.
      {std::string(200000, 'a'), "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.conteudo.size());
    vqtest::GraveArquivo(pasta / "f", c.conteudo);
    EXPECT_EQ(vq::SHA256Arquivo(pasta / "f"), c.sha);
  }
  EXPECT_THROW(vq::SHA256Arquivo(pasta / "falta"), std::exception);
}

TEST(AssinaturaFormato, StatementNamesTheObjectUpperCasedAndTheControlNumber) {
  EXPECT_EQ(vq::DeclaracaoAssinatura("vqExec", 120, "ab01"), "vqsig1\nVQEXEC\n120\nab01");
  EXPECT_EQ(vq::DeclaracaoAssinatura("ação.bin", -3, "00"), "vqsig1\nAÇÃO.BIN\n-3\n00");
}

TEST(AssinaturaFormato, Base64RoundTripAndStrictDecoding) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xff\x10\x80", 4)}) {
    EXPECT_EQ(vq::DecodifiqueBase64(vq::CodifiqueBase64(bytes)), bytes);
  }
  EXPECT_EQ(vq::CodifiqueBase64("foob"), "Zm9vYg==");
  for (const char* ruim : {"Zm9vYg=", "Zm9vYg", "Zm9v Yg==", "Zm9vYh==", "Zm=vYg==", "Zm9vY===", "Zm9vYg==Zm9v",
                           "Zm9v\nYg==", "Zm9vYg-_"}) {
    SCOPED_TRACE(ruim);
    EXPECT_THROW(vq::DecodifiqueBase64(ruim), vq::EAssinaturaInvalida);
  }
}

TEST(AssinaturaFormato, SignatureLineIsReadBackAndMalformedLinesAreRefused) {
  vq::TAssinatura a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i * 7);
  const std::string linha = vq::LinhaAssinatura(a);
  EXPECT_EQ(linha.rfind("vqsig1 ", 0), 0u);
  EXPECT_EQ(linha.size(), 7u + 88u + 1u);
  EXPECT_EQ(Bytes(vq::LeiaLinhaAssinatura(linha)), Bytes(a));
  EXPECT_EQ(Bytes(vq::LeiaLinhaAssinatura(linha.substr(0, linha.size() - 1) + "\r\n")), Bytes(a));
  EXPECT_EQ(Bytes(vq::LeiaLinhaAssinatura(linha.substr(0, linha.size() - 1))), Bytes(a));
  const std::string b64 = linha.substr(7, 88);
  for (const std::string& ruim : {std::string(), "vqsig2 " + b64, "VQSIG1 " + b64, "vqsig1  " + b64,
                                  "vqsig1 " + b64 + " ", "vqsig1 " + b64 + "\n\n", "vqsig1 " + b64.substr(0, 84),
                                  "vqsig1 " + vq::CodifiqueBase64(std::string(65, 'x')), b64}) {
    SCOPED_TRACE(ruim);
    EXPECT_THROW(vq::LeiaLinhaAssinatura(ruim), vq::EAssinaturaInvalida);
  }
}

// The hand-made DER and PEM framing writes what OpenSSL writes and reads both
// of its private key forms, so keys pass between the builds.
TEST(AssinaturaFormato, KeyFramingMatchesTheLibraryByteForByte) {
  for (const char* pem : {kChavePrivada, kChavePrivadaSEC1}) {
    SCOPED_TRACE(pem);
    const vq::TChavePrivadaP256 chave = vq::LeiaChavePrivadaPEM(pem);
    EXPECT_EQ(vq::ChavePrivadaPEM(chave), kChavePrivada);
    EXPECT_EQ(vq::CodifiqueBase64(vq::ChavePublicaDER(chave.ponto)), kChavePublica);
    EXPECT_EQ(vq::ChavePublicaDaPrivada(pem), kChavePublica);
  }
  const auto ponto = vq::PontoDaChavePublicaDER(vq::DecodifiqueBase64(kChavePublica));
  EXPECT_EQ(ponto, vq::LeiaChavePrivadaPEM(kChavePrivada).ponto);
  const vq::TParChaves par = vq::GereParChaves();
  EXPECT_EQ(vq::ChavePrivadaPEM(vq::LeiaChavePrivadaPEM(par.privadaPEM)), par.privadaPEM);
}

TEST(AssinaturaFormato, KeysOutsideTheFixedShapesAreRefusedWithTheirReason) {
  const std::string der = vq::DecodifiqueBase64(kChavePublica);
  struct Caso {
    std::string publica, motivo;
  } publicas[] = {
      {vq::DecodifiqueBase64(kChaveP384), "not an ECDSA P-256 key"},
      {vq::DecodifiqueBase64(kChaveEd25519), "not an ECDSA P-256 key"},
      {"not a key", "not a DER SubjectPublicKeyInfo"},
      {der.substr(0, der.size() - 1), "not a DER SubjectPublicKeyInfo"},
      {der + '\0', "not a DER SubjectPublicKeyInfo"},
      // A point in compressed form: never written by our tools.
      {std::string("\x30\x39", 2) + der.substr(2, 21) + std::string("\x03\x22\x00\x02", 4) + der.substr(27, 32),
       "not an ECDSA P-256 key"},
  };
  for (const auto& c : publicas) {
    SCOPED_TRACE(vq::CodifiqueBase64(c.publica));
    try {
      vq::PontoDaChavePublicaDER(c.publica);
      ADD_FAILURE() << "read";
    } catch (const vq::EAssinaturaInvalida& e) {
      EXPECT_NE(std::string(e.what()).find(c.motivo), std::string::npos) << e.what();
    }
  }
  const std::string sec1 = kChavePrivadaSEC1;
  Caso privadas[] = {
      {kChavePrivadaP384, "not an ECDSA P-256 key"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMAA=\n-----END RSA PRIVATE KEY-----\n", "not an ECDSA P-256 key"},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n-----END ENCRYPTED PRIVATE KEY-----\n", "unencrypted PEM"},
      {"-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n" + sec1.substr(31), "unencrypted PEM"},
      {sec1.substr(0, sec1.size() - 30), "unencrypted PEM"},
      {"not a key", "unencrypted PEM"},
  };
  for (const auto& c : privadas) {
    SCOPED_TRACE(c.publica);
    try {
      vq::LeiaChavePrivadaPEM(c.publica);
      ADD_FAILURE() << "read";
    } catch (const vq::EAssinaturaInvalida& e) {
      EXPECT_NE(std::string(e.what()).find(c.motivo), std::string::npos) << e.what();
    }
  }
}

TEST_F(Assinatura, KnownSignatureVerifies) {
  EXPECT_NO_THROW(vq::VerifiqueArquivo(kChavePublica, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 7));
  // The name is compared upper-cased, as the loader compares names.
  EXPECT_NO_THROW(vq::VerifiqueArquivo(kChavePublica, Arq("vqExec"), Arq("vqExec.sig"), "VQEXEC", 7));
}

// One bit changed anywhere: in the file, the name, the control number or
// the signature. Each must fail.
// Keys and signatures of either build are good on the other.
TEST_F(Assinatura, KeyAndSignatureOfTheOtherBuildVerify) {
  EXPECT_EQ(vq::ChavePublicaDaPrivada(kChavePrivadaWindows), kChavePublicaWindows);
  vqtest::GraveArquivo(Arq("vqExec.sig"), kAssinaturaWindows);
  EXPECT_NO_THROW(vq::VerifiqueArquivo(kChavePublicaWindows, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 7));
  EXPECT_THROW(vq::VerifiqueArquivo(kChavePublica, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 7),
               vq::EAssinaturaInvalida);
  vqtest::GraveArquivo(Arq("vqExec.sig"), vq::AssineArquivo(kChavePrivadaWindows, Arq("vqExec"), "vqExec", 9));
  EXPECT_NO_THROW(vq::VerifiqueArquivo(kChavePublicaWindows, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 9));
}

TEST_F(Assinatura, OneBitChangedFails) {
  const std::string linha = kAssinatura;
  auto sigComBit = [&](std::size_t byte) {
    vq::TAssinatura a = vq::LeiaLinhaAssinatura(linha);
    a[byte] ^= 0x01;
    return vq::LinhaAssinatura(a);
  };
  std::string arquivoComBit = kArquivo;
  arquivoComBit[3] ^= 0x01;
  struct Caso {
    std::string nome, arquivo, assinatura, objeto;
    long long controle;
  } casos[] = {
      {"file", arquivoComBit, linha, "vqExec", 7},
      {"file's last byte", std::string(kArquivo, std::string(kArquivo).size() - 1) + "\x0b", linha, "vqExec", 7},
      {"name", kArquivo, linha, "vqExeb", 7},
      {"another object", kArquivo, linha, "vqLoaderQX", 7},
      {"control number", kArquivo, linha, "vqExec", 6},
      {"a newer control number asked", kArquivo, linha, "vqExec", 8},
      {"r", kArquivo, sigComBit(0), "vqExec", 7},
      {"s", kArquivo, sigComBit(63), "vqExec", 7},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    vqtest::GraveArquivo(Arq("vqExec"), c.arquivo);
    vqtest::GraveArquivo(Arq("vqExec.sig"), c.assinatura);
    EXPECT_THROW(vq::VerifiqueArquivo(kChavePublica, Arq("vqExec"), Arq("vqExec.sig"), c.objeto, c.controle),
                 vq::EAssinaturaInvalida);
  }
}

TEST_F(Assinatura, KeysThatAreNotPinnedP256KeysAreRefused) {
  std::string outraChave = vq::GereParChaves().publica;
  for (const std::string& chave : {outraChave, std::string(kChaveP384), std::string(kChaveEd25519), std::string("xx"),
                                   vq::CodifiqueBase64("not a key"), std::string()}) {
    SCOPED_TRACE(chave);
    EXPECT_THROW(vq::VerifiqueArquivo(chave, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 7), vq::EAssinaturaInvalida);
  }
}

TEST_F(Assinatura, SignedFilesVerifyWithTheirOwnKeyOnly) {
  const vq::TParChaves par = vq::GereParChaves();
  EXPECT_EQ(vq::ChavePublicaDaPrivada(par.privadaPEM), par.publica);
  EXPECT_EQ(vq::ChavePublicaDaPrivada(kChavePrivada), kChavePublica);
  vqtest::GraveArquivo(Arq("vqExec.sig"), vq::AssineArquivo(par.privadaPEM, Arq("vqExec"), "vqExec", 8));
  EXPECT_NO_THROW(vq::VerifiqueArquivo(par.publica, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 8));
  EXPECT_THROW(vq::VerifiqueArquivo(kChavePublica, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 8),
               vq::EAssinaturaInvalida);
  EXPECT_THROW(vq::AssineArquivo("not a key", Arq("vqExec"), "vqExec", 8), vq::EAssinaturaInvalida);
}

TEST_F(Assinatura, MissingOrOversizedSignatureFileFails) {
  vq::plat::Apague(Arq("vqExec.sig"));
  EXPECT_THROW(vq::VerifiqueArquivo(kChavePublica, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 7),
               vq::EAssinaturaInvalida);
  vqtest::GraveArquivo(Arq("vqExec.sig"), std::string(kAssinatura) + std::string(2000, '\n'));
  EXPECT_THROW(vq::VerifiqueArquivo(kChavePublica, Arq("vqExec"), Arq("vqExec.sig"), "vqExec", 7),
               vq::EAssinaturaInvalida);
}

// The per-location step with a copy location: the signature comes from
// beside the origin, into a temporary file beside the staged file.
TEST_F(Assinatura, FetchedFileIsCheckedAgainstTheSignatureOnItsLocation) {
  vqtest::GraveArquivo(Arq("inst/vqExec.novo"), kArquivo);
  struct Caso {
    std::string nome;
    std::string assinatura;  // empty: no .sig on the location
    long long controle;
    bool aceito;
  } casos[] = {
      {"signed", kAssinatura, 7, true},
      {"unsigned", "", 7, false},
      {"signed for an older control number", kAssinatura, 8, false},
      {"malformed", "vqsig1 ???\n", 7, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.assinatura.empty())
      vq::plat::Apague(Arq("vqExec.sig"));
    else
      vqtest::GraveArquivo(Arq("vqExec.sig"), c.assinatura);
    vq::TvqUpdLog log;
    auto verifique = [&] {
      vq::VerifiqueAssinaturaNoLocal(Arq("vqExec"), Arq("inst/vqExec.novo"), "vqExec", c.controle, kChavePublica,
                                     vq::TTransferenciaLocal{}, log);
    };
    if (c.aceito) {
      EXPECT_NO_THROW(verifique());
      EXPECT_NE(log.Text().find(" - Assinatura OK"), std::string::npos) << log.Text();
    } else {
      try {
        verifique();
        ADD_FAILURE() << "accepted";
      } catch (const vq::TvqUpdException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("A assinatura digital de \"vqExec\" não foi verificada", 0), 0u)
            << e.what();
      }
    }
    EXPECT_FALSE(vqtest::Existe(Arq("inst/vqExec.novo.sig")));
    EXPECT_EQ(vqtest::LeiaArquivo(Arq("inst/vqExec.novo")), kArquivo);
  }
}

}  // namespace
