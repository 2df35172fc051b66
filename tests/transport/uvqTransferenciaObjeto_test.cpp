// The component text reader and writer, the validation event, the class
// registry and the file container of the transfer object.
#include "transport/uvqTransferenciaObjeto.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/uvqUpdTexto.h"
#include "transport/uvqObjDadosRequisito.h"
#include "vqtest.h"

namespace {

using vq::TvqTransferenciaObjeto;

// A transfer object with properties of every kind, as applications derive them.
class TTesteTransferencia : public vq::TvqTransferenciaObjeto {
 public:
  // The name written after "object" (and after the colon when the object has a Name), and the key
  // that SetUpTestSuite registers the factory under, so reading can rebuild this class.
  std::string ClassName() const override { return "TTesteTransferencia"; }
  // The list is built once by the lambda and kept in a function-local static. Its order is the
  // order of the written lines: Texto, Numero, Ativo, Valor. A value equal to its default is left
  // out. With Numero still 5, Ativo set to true and Valor at 1.5, the nested test expects only the
  // Texto, Ativo and Valor lines.
  const std::vector<vq::TPropriedade>& Propriedades() const override {
    using T = TTesteTransferencia;
    static const std::vector<vq::TPropriedade> props = [] {
      std::vector<vq::TPropriedade> v = {
          vq::PropriedadeTexto<T>("Texto", &T::Texto, &T::Texto),
          vq::PropriedadeInteira<T>("Numero", &T::Numero, &T::Numero, 5),
          vq::PropriedadeBooleana<T>("Ativo", &T::Ativo, &T::Ativo, false),
      };
      // Valor is described field by field. leia wraps the double in a TValorPropriedade, and
      // escreva takes it back with std::get<double>, which throws std::bad_variant_access for any
      // other alternative. So the reader must hand a Real property a double; "Valor = -2" arrives
      // as -2.0.
      vq::TPropriedade real;
      real.nome = "Valor";
      real.tipo = vq::TTipoPropriedade::Real;
      // The static_cast assumes the component is a TTesteTransferencia. That holds because only
      // this class hands out this property list.
      real.leia = [](const vq::TComponente& c) { return vq::TValorPropriedade(static_cast<const T&>(c).valor); };
      real.escreva = [](vq::TComponente& c, const vq::TValorPropriedade& x) {
        static_cast<T&>(c).valor = std::get<double>(x);
      };
      // With a default of 0.0, a Valor of zero writes no line.
      real.padrao = vq::TValorPropriedade(0.0);
      v.push_back(real);
      return v;
    }();
    return props;
  }
  // Each property has a getter and setter pair sharing one name. The &T::Texto arguments above
  // pick the right overload from the parameter types of the Propriedade* helpers.
  const std::string& Texto() const { return texto; }
  void Texto(std::string s) { texto = std::move(s); }
  std::int32_t Numero() const { return numero; }
  void Numero(std::int32_t n) { numero = n; }
  bool Ativo() const { return ativo; }
  void Ativo(bool b) { ativo = b; }

  // The fields are public so tests can set valor directly; it has no accessor pair.
  std::string texto;
  // Starts at 5, the same as the default given to PropriedadeInteira, so a fresh object writes no
  // Numero line.
  std::int32_t numero = 5;
  bool ativo = false;
  double valor = 0;
};

// A class whose property name needs more than ASCII.
class TAcentuada : public vq::TComponente {
 public:
  std::string ClassName() const override { return "TAcentuada"; }
  const std::vector<vq::TPropriedade>& Propriedades() const override {
    // The property name is UTF-8 ("Nível"). Writing it makes AsString put the bytes EF BB BF in
    // front of the text, as the test below expects.
    static const std::vector<vq::TPropriedade> props = {
        vq::PropriedadeInteira<TAcentuada>("Nível", &TAcentuada::Nivel, &TAcentuada::Nivel)};
    return props;
  }
  std::int32_t Nivel() const { return nivel; }
  void Nivel(std::int32_t n) { nivel = n; }
  std::int32_t nivel = 0;
};

// Reading looks up the class name from the text and throws EClassNotFound when it is not
// registered. The registrations must therefore be in place before any test of the suite reads.
class TransferenciaObjeto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vq::RegistreClasseComponente("TTesteTransferencia", [] { return std::make_unique<TTesteTransferencia>(); });
    vq::RegistreClasseComponente("TAcentuada", [] { return std::make_unique<TAcentuada>(); });
  }
};

// One object with two owned children goes to text and back. The unnamed TIntegerField is written
// as "object TIntegerField" with no name and colon.
TEST_F(TransferenciaObjeto, ComponentesAninhadosIdaEVolta) {
  TTesteTransferencia t;
  t.Name("Dados");
  t.Texto("x");
  t.Ativo(true);
  t.valor = 1.5;
  auto campo = std::make_unique<vq::TStringField>();
  campo->Name("Campo1");
  campo->FieldName("NM_CLIENTE");
  // Size and Visible are set in one order but written as Visible then Size. The output follows
  // TStringField's property list, not the order of the calls.
  campo->Size(60);
  campo->Visible(false);
  // InsiraComponente takes the child by unique_ptr, so t owns it from here on.
  t.InsiraComponente(std::move(campo));
  auto inteiro = std::make_unique<vq::TIntegerField>();
  inteiro->FieldName("CD");
  t.InsiraComponente(std::move(inteiro));

  // Lines end in CRLF and each nesting level adds two spaces of indent.
  const std::string texto = TvqTransferenciaObjeto::AsString(t);
  EXPECT_EQ(texto,
            "object Dados: TTesteTransferencia\r\n"
            "  Texto = 'x'\r\n"
            "  Ativo = True\r\n"
            "  Valor = 1.5\r\n"
            "  object Campo1: TStringField\r\n"
            "    FieldName = 'NM_CLIENTE'\r\n"
            "    Visible = False\r\n"
            "    Size = 60\r\n"
            "  end\r\n"
            "  object TIntegerField\r\n"
            "    FieldName = 'CD'\r\n"
            "  end\r\n"
            "end\r\n");

  auto volta = TvqTransferenciaObjeto::AsComponent(texto);
  EXPECT_EQ(volta->Name(), "Dados");
  // Writing the rebuilt object again must give exactly the same text, including child order and
  // left-out defaults.
  EXPECT_EQ(TvqTransferenciaObjeto::AsString(*volta), texto);
  ASSERT_EQ(volta->Components().size(), 2u);
  // Reading makes the parent the Owner of each child it creates.
  EXPECT_EQ(volta->Components()[0]->Owner(), volta.get());
  auto* f = dynamic_cast<vq::TStringField*>(volta->Components()[0].get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 60);
  EXPECT_FALSE(f->Visible());
}

TEST_F(TransferenciaObjeto, NomeNaoAsciiPoeMarcaDeOrdem) {
  TAcentuada a;
  a.Nivel(2);
  const std::string texto = TvqTransferenciaObjeto::AsString(a);
  EXPECT_EQ(texto, "\xEF\xBB\xBFobject TAcentuada\r\n  N\xC3\xADvel = 2\r\nend\r\n");
  // AsComponentEx accepts the byte-order mark at the start of the text.
  auto volta = TvqTransferenciaObjeto::AsComponentEx(texto);
  EXPECT_EQ(dynamic_cast<TAcentuada&>(*volta).Nivel(), 2);
}

TEST_F(TransferenciaObjeto, LeitorAceitaAsFormasDoFormato) {
  // Lower-case keywords, blank lines, tabs, '' inside quotes, #$hex codes,
  // " +" continuations, hexadecimal integers, inherited objects, no final line break.
  const std::string texto =
      "\xEF\xBB\xBF"
      "inherited TTesteTransferencia\n"
      "\n"
      "\tTEXTO = 'it''s' + #$41 +\r\n"
      "        'b'#10 +\r\n"
      "   ''\r\n"
      "  numero = $FF\r\n"
      "  ativo = true\r\n"
      "  Valor = -2\r\n"
      "END";
  auto c = TvqTransferenciaObjeto::AsComponent(texto);
  auto& t = dynamic_cast<TTesteTransferencia&>(*c);
  // The pieces join as 'it''s' → "it's", #$41 → "A", 'b', #10 → line feed, and '' → nothing,
  // giving "it'sAb\n".
  EXPECT_EQ(t.Texto(), "it'sAb\n");
  // $FF is read as hexadecimal, so 255.
  EXPECT_EQ(t.Numero(), 255);
  EXPECT_TRUE(t.Ativo());
  // An integer literal given to the Real property ends up as the double -2.0.
  EXPECT_EQ(t.valor, -2.0);
}

// There are three kinds of refusal. Syntax errors throw EParserError with a 1-based "Line N:"
// prefix. Well-formed values that the property rejects throw EReadError. An unregistered class
// throws EClassNotFound.
TEST_F(TransferenciaObjeto, TextosMalFormadosSaoRecusados) {
  struct Caso {
    std::string texto;
    std::string mensagem;  // a part of the expected message
  };
  const std::string cab = "object TTesteTransferencia\r\n";
  const Caso parser[] = {
      {"", "Line 1: 'object' expected"},
      {"objeto TTesteTransferencia\r\nend\r\n", "'object' expected"},
      {cab, "Line 2: 'end' expected"},
      {cab + "  Texto = 'abc\r\nend\r\n", "Line 2: unterminated string"},
      {cab + "  Texto = #65536\r\nend\r\n", "invalid character code"},
      {cab + "  Texto = #\r\nend\r\n", "invalid character code"},
      {cab + "  Texto = 'a' +\r\nend\r\n", "Line 3: string expected"},
      {cab + "  Texto 'a'\r\nend\r\n", "'=' expected"},
      {cab + "  Texto = =\r\nend\r\n", "Line 2: invalid property value"},
      {cab + "  Texto =\r\n", "Line 3: property value expected"},
      {cab + "  Numero = 99999999999999999999\r\nend\r\n", "number out of range"},
      {cab + "  Numero = 12ab\r\nend\r\n", "invalid number"},
      {cab + "  Numero = [a, b]\r\nend\r\n", "invalid property value"},
      {cab + "  Numero = 1\r\n\x01\r\nend\r\n", "Line 3: invalid character"},
      {cab + "end\r\nobject TTesteTransferencia\r\nend\r\n", "Line 3: nothing may follow"},
      {"object A: : B\r\nend\r\n", "identifier expected"},
  };
  // Only a part of the message is matched, so the line number is checked only where the expected
  // text includes it.
  for (const auto& c : parser) {
    try {
      TvqTransferenciaObjeto::AsComponentEx(c.texto);
      // ADD_FAILURE instead of FAIL lets the loop go on to the remaining cases after one is
      // wrongly accepted.
      ADD_FAILURE() << "accepted: " << c.texto;
    } catch (const vq::EParserError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos) << e.what();
    }
  }

  // These parse fine and fail when the value is applied. Causes are an unknown name, a text for an
  // integer, 2147483648 (one past INT32_MAX), a number for a text, and a word other than
  // True/False. The message names class, property and line.
  const Caso leitura[] = {
      {cab + "  Inexistente = 1\r\nend\r\n", "property Inexistente does not exist"},
      {cab + "  Numero = 'um'\r\nend\r\n", "TTesteTransferencia.Numero (line 2): invalid property value"},
      {cab + "  Numero = 2147483648\r\nend\r\n", "invalid property value"},
      {cab + "  Texto = 12\r\nend\r\n", "invalid property value"},
      {cab + "  Ativo = Sim\r\nend\r\n", "invalid property value"},
  };
  for (const auto& c : leitura) {
    try {
      TvqTransferenciaObjeto::AsComponentEx(c.texto);
      ADD_FAILURE() << "accepted: " << c.texto;
    } catch (const vq::EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos) << e.what();
    }
  }

  try {
    TvqTransferenciaObjeto::AsComponentEx("object Desconhecida\r\nend\r\n");
    ADD_FAILURE() << "unregistered class accepted";
  } catch (const vq::EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class Desconhecida not found");
  }
}

// The 100000 opened objects must end in EParserError. The second half shows that exactly
// kProfundidadeMaximaComponentes nested levels, each closed, are still accepted.
TEST_F(TransferenciaObjeto, AninhamentoProfundoERecusado) {
  std::string texto;
  for (int i = 0; i < 100000; ++i) texto += "object TIntegerField\n";
  EXPECT_THROW(TvqTransferenciaObjeto::AsComponentEx(texto), vq::EParserError);

  std::string raso;
  for (int i = 0; i < vq::kProfundidadeMaximaComponentes; ++i) raso += "object TIntegerField\n";
  for (int i = 0; i < vq::kProfundidadeMaximaComponentes; ++i) raso += "end\n";
  EXPECT_NO_THROW(TvqTransferenciaObjeto::AsComponentEx(raso));
}

// Covers code points 1 to 399 (control characters and non-ASCII), plus one character that needs a
// UTF-16 surrogate pair. The UTF-8 text must come back byte for byte.
TEST_F(TransferenciaObjeto, TodosOsCaracteresIdaEVolta) {
  std::u16string w;
  for (char16_t c = 1; c < 400; ++c) w += c;
  w += u"\u20ac\U0001F600";
  TTesteTransferencia t;
  t.Texto(vq::Utf16ParaUtf8(w));
  auto volta = TvqTransferenciaObjeto::AsComponent(TvqTransferenciaObjeto::AsString(t));
  EXPECT_EQ(dynamic_cast<TTesteTransferencia&>(*volta).Texto(), t.Texto());
}

TEST_F(TransferenciaObjeto, EventoDeValidacao) {
  struct Caso {
    bool valido;
    std::string mensagem;
    bool recusa;
  };
  // A refusal throws only when its message has something other than blanks. A refusal with an
  // empty or blank message still lets the text be produced.
  const Caso casos[] = {
      {true, "", false},
      {true, "ignorada quando valido", false},
      {false, "", false},       // refused without a message: the text is produced
      {false, " \t ", false},   // blank counts as no message
      {false, "  CdSistema ausente ", true},
  };
  for (const auto& c : casos) {
    TTesteTransferencia t;
    bool chamado = false;
    // On each call the handler also checks what it receives: the object itself as sender, valido
    // starting true, and an empty message.
    t.OnVqValidarDados([&](vq::TvqTransferenciaObjeto& sender, bool& valido, std::string& msg) {
      chamado = true;
      EXPECT_EQ(&sender, &t);
      EXPECT_TRUE(valido);
      EXPECT_EQ(msg, "");
      valido = c.valido;
      msg = c.mensagem;
    });
    // The member AsString runs the event before writing. A refusal surfaces there as
    // EMsgDadosInvalidosParaTransferencia carrying the message exactly as given.
    if (c.recusa) {
      try {
        t.AsString();
        ADD_FAILURE() << "no refusal";
      } catch (const vq::EMsgDadosInvalidosParaTransferencia& e) {
        EXPECT_EQ(std::string(e.what()), c.mensagem);  // untrimmed
        EXPECT_EQ(e.NomeClasse(), "EMsgDadosInvalidosParaTransferencia");
      }
    } else {
      EXPECT_EQ(t.AsString(), "object TTesteTransferencia\r\nend\r\n");
    }
    EXPECT_TRUE(chamado);
  }
}

// SetUp runs before every test, so the class is registered anew per test as well as by the other
// suite.
class TransferenciaArquivo : public vqtest::TesteComPasta {
 protected:
  void SetUp() override {
    vqtest::TesteComPasta::SetUp();
    vq::RegistreClasseComponente("TTesteTransferencia", [] { return std::make_unique<TTesteTransferencia>(); });
  }
};

// The file is "VQCOMP01", then a little-endian int32 length and the class name, then a
// little-endian int32 length and the component text. 0x13 is 19, the length of
// "TTesteTransferencia".
TEST_F(TransferenciaArquivo, SalvaECarrega) {
  TTesteTransferencia t;
  t.Texto("conteúdo");
  t.Numero(42);
  const std::string arq = Arq("obj.dat");
  t.SaveToFile(arq);

  const std::string bytes = vqtest::LeiaArquivo(arq);
  const std::string texto = TvqTransferenciaObjeto::AsString(t);
  std::string esperado = "VQCOMP01";
  esperado += std::string("\x13\0\0\0", 4) + "TTesteTransferencia";
  // Only the low length byte is built from the size, and the other three are zero. This holds
  // while the text is under 256 bytes, as this short object's text is.
  const auto n = static_cast<char>(texto.size());
  esperado += std::string(1, n) + std::string("\0\0\0", 3) + texto;
  EXPECT_EQ(bytes, esperado);

  TTesteTransferencia u;
  // Loading fills the properties of an existing object from the text stored after the header.
  u.LoadFromFile(arq);
  EXPECT_EQ(u.Texto(), "conteúdo");
  EXPECT_EQ(u.Numero(), 42);
}

TEST_F(TransferenciaArquivo, ArquivoAusenteOuEstranho) {
  TTesteTransferencia t;
  try {
    t.LoadFromFile(Arq("nao.dat"));
    ADD_FAILURE() << "no error";
  } catch (const vq::EArquivoNaoEncontrado& e) {
    // A missing file gets its own exception type, with the full path in the message.
    EXPECT_EQ(std::string(e.what()), "Não foi possível localizar o " + Arq("nao.dat") + ".");
  }
  // Each of these contents must be refused as EReadError. The last is built with an explicit
  // length because it holds NUL bytes, which would otherwise end the literal early.
  const std::string ruins[] = {"", "VQCOMP01", "VQCOMP01\x05\0\0\0ab", "XXCOMP01\0\0\0\0\0\0\0\0",
                               std::string("VQCOMP01\0\0\0\0\x01\0\0\0ab", 18)};
  for (const auto& r : ruins) {
    vqtest::GraveArquivo(Arq("ruim.dat"), r);
    // The size is printed so a failing case can be told apart.
    EXPECT_THROW(t.LoadFromFile(Arq("ruim.dat")), vq::EReadError) << r.size();
  }
}

}  // namespace
