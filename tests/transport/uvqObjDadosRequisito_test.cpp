// The request object's text form, byte for byte, and its way back.
#include "transport/uvqObjDadosRequisito.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Tests the text form that TvqTransferenciaObjeto::AsString gives a TvqObjDadosRequisito, and the
// parse back through AsComponentEx and AsComponent. The text is an "object <class>" line, then one
// two-space indented "Name = value" line per property ending in CRLF, then "end". The three
// integers are printed even at zero, while unset text properties are left out. Text values are
// quoted, with apostrophes, control and non-ASCII characters written as #code items, and long
// values are wrapped at 64 items to a line. Exemplo builds the sample that the first and last
// tests share.
std::unique_ptr<vq::TvqObjDadosRequisito> Exemplo() {
  auto r = std::make_unique<vq::TvqObjDadosRequisito>();
  r->CdSistema(12);
  r->CdSistemaGenerico(3);
  r->CdLocalUpdate(1);
  r->Endereco("10.0.0.5");
  r->LocalIP("10.0.0.9");
  return r;
}

TEST(ObjDadosRequisito, TextoDoExemplo) {
  EXPECT_EQ(vq::TvqTransferenciaObjeto::AsString(*Exemplo()),
            "object TvqObjDadosRequisito\r\n"
            "  CdSistema = 12\r\n"
            "  CdSistemaGenerico = 3\r\n"
            "  CdLocalUpdate = 1\r\n"
            "  Endereco = '10.0.0.5'\r\n"
            "  LocalIP = '10.0.0.9'\r\n"
            "end\r\n");
}

// With only CdSistema set, the two other integers print as 0 and the minus sign of -7 is kept. No
// text property line appears, so the text is five lines.
TEST(ObjDadosRequisito, SemTextosSaoCincoLinhas) {
  vq::TvqObjDadosRequisito r;
  r.CdSistema(-7);
  EXPECT_EQ(vq::TvqTransferenciaObjeto::AsString(r),
            "object TvqObjDadosRequisito\r\n"
            "  CdSistema = -7\r\n"
            "  CdSistemaGenerico = 0\r\n"
            "  CdLocalUpdate = 0\r\n"
            "end\r\n");
}

// Every property is set here, so the expected text fixes the full print order. The value given
// through SetDeVersaoCliente prints under the name DeVersaoCliente.
TEST(ObjDadosRequisito, TodasAsPropriedadesNaOrdemDeclarada) {
  vq::TvqObjDadosRequisito r;
  r.Esquema("dbo");
  r.CdSistema(1);
  r.CdSistemaGenerico(2);
  r.CdLocalUpdate(3);
  r.Endereco("e");
  r.NomeMaquina("n");
  r.UsuarioMaquina("u");
  r.LocalIP("i");
  r.SetDeVersaoCliente("5.3");
  EXPECT_EQ(vq::TvqTransferenciaObjeto::AsString(r),
            "object TvqObjDadosRequisito\r\n"
            "  Esquema = 'dbo'\r\n"
            "  CdSistema = 1\r\n"
            "  CdSistemaGenerico = 2\r\n"
            "  CdLocalUpdate = 3\r\n"
            "  Endereco = 'e'\r\n"
            "  NomeMaquina = 'n'\r\n"
            "  UsuarioMaquina = 'u'\r\n"
            "  LocalIP = 'i'\r\n"
            "  DeVersaoCliente = '5.3'\r\n"
            "end\r\n");
  // Comparing the re-serialized text, rather than each field, checks in one step that all nine
  // properties survive parsing.
  auto volta = vq::TvqTransferenciaObjeto::AsComponentEx(vq::TvqTransferenciaObjeto::AsString(r));
  EXPECT_EQ(vq::TvqTransferenciaObjeto::AsString(*volta), vq::TvqTransferenciaObjeto::AsString(r));
}

// The line of Endereco for a value (UTF-8), and what it must be.
TEST(ObjDadosRequisito, CodificacaoDosTextos) {
  // These lengths sit around 64 characters, where a quoted value breaks onto continuation lines.
  const std::string a64(64, 'a'), b6(6, 'b'), a63(63, 'a'), a62(62, 'a');
  // Built by appending: GCC 12 misreads some temporary concatenations as out of bounds.
  auto Junte = [](std::initializer_list<std::string_view> partes) {
    std::string s;
    for (auto p : partes) s.append(p);
    return s;
  };
  struct Caso {
    std::string valor;
    std::string linha;
  };
  // Each value is paired with its exact Endereco line. An apostrophe and control characters leave
  // the quotes as #code items, so CR LF becomes #13#10, while 0x7F stays inside the quotes.
  // Non-ASCII text turns from UTF-8 into decimal UTF-16 code units, so the two bytes of JOS's last
  // character become the single item #201. A value over 64 items starts on a new line indented
  // four spaces, and each full run of 64 ends with ' +'. A #code counts as one item, so 63 letters
  // plus #39 fill the first line.
  const Caso casos[] = {
      {"O'Brien", "  Endereco = 'O'#39'Brien'\r\n"},
      {"JOS\xc3\x89", "  Endereco = 'JOS'#201\r\n"},
      {"abc\r\ndef", "  Endereco = 'abc'#13#10'def'\r\n"},
      {"\t", "  Endereco = #9\r\n"},
      {"~\x7f", "  Endereco = '~\x7f'\r\n"},
      {"\xe2\x82\xac", "  Endereco = #8364\r\n"},            // euro sign
      {"\xf0\x9f\x98\x80", "  Endereco = #55357#56832\r\n"},  // outside the BMP: two code units
      // exactly 64 characters: one line, no break
      {a64, "  Endereco = '" + a64 + "'\r\n"},
      // 70 characters: on the next line, 64 then " +" then the other 6
      {a64 + b6, "  Endereco = \r\n    '" + a64 + "' +\r\n    '" + b6 + "'\r\n"},
      // 128 characters: two full lines, no " +" after the last
      {a64 + a64, "  Endereco = \r\n    '" + a64 + "' +\r\n    '" + a64 + "'\r\n"},
      // a # item counts as one character of the 64
      {Junte({a63, "'", "xyz"}), Junte({"  Endereco = \r\n    '", a63, "'#39 +\r\n    'xyz'\r\n"})},
      {Junte({a62, "\xc3\xa9z", "qqqqq"}), Junte({"  Endereco = \r\n    '", a62, "'#233'z' +\r\n    'qqqqq'\r\n"})},
  };
  for (const auto& c : casos) {
    vq::TvqObjDadosRequisito r;
    r.Endereco(c.valor);
    const std::string texto = vq::TvqTransferenciaObjeto::AsString(r);
    // Unset text properties are omitted, so the Endereco line comes straight after the three
    // integer lines.
    const std::string esperado = "object TvqObjDadosRequisito\r\n"
                                 "  CdSistema = 0\r\n"
                                 "  CdSistemaGenerico = 0\r\n"
                                 "  CdLocalUpdate = 0\r\n" +
                                 c.linha + "end\r\n";
    EXPECT_EQ(texto, esperado) << c.valor;
    // and back to the same value
    auto volta = vq::TvqTransferenciaObjeto::AsComponentEx(texto);
    // AsComponentEx returns a base pointer; the cast checks that the class named in the text
    // produced a TvqObjDadosRequisito.
    auto* req = dynamic_cast<vq::TvqObjDadosRequisito*>(volta.get());
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->Endereco(), c.valor);
  }
}

TEST(ObjDadosRequisito, AsComponentRecusaAsComponentExDevolve) {
  const std::string texto = vq::TvqTransferenciaObjeto::AsString(*Exemplo());
  // For the same text, AsComponent throws EInvalidCast while AsComponentEx builds the object,
  // whose fields the lines below read.
  EXPECT_THROW(vq::TvqTransferenciaObjeto::AsComponent(texto), vq::EInvalidCast);

  auto c = vq::TvqTransferenciaObjeto::AsComponentEx(texto);
  auto* r = dynamic_cast<vq::TvqObjDadosRequisito*>(c.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->CdSistema(), 12);
  EXPECT_EQ(r->CdSistemaGenerico(), 3);
  EXPECT_EQ(r->CdLocalUpdate(), 1);
  EXPECT_EQ(r->Endereco(), "10.0.0.5");
  EXPECT_EQ(r->LocalIP(), "10.0.0.9");
  // Properties that are absent from the text come back as empty strings.
  EXPECT_EQ(r->NomeMaquina(), "");
  EXPECT_EQ(r->Esquema(), "");
  EXPECT_EQ(r->GetDeVersaoCliente(), "");
}

}  // namespace
