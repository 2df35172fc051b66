// Address lists and the connection text helpers.
#include "connection/uvqEnderecos.h"

#include <gtest/gtest.h>

#include "connection/uvqConexaoGenericaUtils.h"

namespace vq {
namespace {

// AddIP adds "IP:" only when no prefix is found, ignoring case. A line equal to a stored one,
// ignoring case, is not stored again. Blank or whitespace-only input adds nothing.
TEST(TvqListaEnderecos, AddsPrefixOnceIgnoringCase) {
  TvqListaEnderecos lista;
  lista.AddIP("10.0.0.1:211");
  lista.AddIP("ip:10.0.0.1:211");  // prefix found ignoring case; equals the stored line ignoring case
  lista.AddIPS("10.0.0.1:212");
  lista.AddURL("URL:http://app/site/x.dll");  // already prefixed: stored unchanged
  lista.AddURL("  ");
  lista.AddIP("");
  // Text ends every stored line with CRLF, the last one included.
  EXPECT_EQ(lista.Text(), "IP:10.0.0.1:211\r\nIPS:10.0.0.1:212\r\nURL:http://app/site/x.dll\r\n");
}

TEST(TvqListaEnderecos, FiltersByKindWithoutMixingIpAndIps) {
  TvqListaEnderecos lista;
  // The prefixes are matched ignoring case, so "url:" counts as a URL line.
  lista.SetText("IPS:a:212\r\nIP:b\r\nurl:http://c/x\r\nIP:d:1\r\n");
  // The "IP:" filter does not pick up "IPS:" lines, and each result keeps its lines in list order
  // with their CRLF.
  EXPECT_EQ(lista.FiltrarListaEnderecosPorIP(), "IP:b\r\nIP:d:1\r\n");
  EXPECT_EQ(lista.FiltrarListaEnderecosPorIPS(), "IPS:a:212\r\n");
  EXPECT_EQ(lista.FiltrarListaEnderecosPorURL(), "url:http://c/x\r\n");
  TvqListaEnderecos vazia;
  // An empty list filters to an empty string.
  EXPECT_EQ(vazia.FiltrarListaEnderecosPorURL(), "");
}

TEST(TvqConexaoGenericaUtils, TextHelpers) {
  using U = TvqConexaoGenericaUtils;
  // Each CRLF becomes "; ", the last one included.
  EXPECT_EQ(U::ReplaceBreakLine("IP:a\r\nIP:b\r\n"), "IP:a; IP:b; ");
  // The index is zero-based. An index past the end, or a negative one, gives an empty string.
  EXPECT_EQ(U::GetStringFromList("a\r\nb\r\n", 1), "b");
  EXPECT_EQ(U::GetStringFromList("a\r\nb\r\n", 2), "");
  EXPECT_EQ(U::GetStringFromList("a\r\nb", -1), "");

  struct Caso {
    const char* entrada;
    const char* esperado;
  };
  // Only known prefixes are stripped, ignoring case. "FTP:host" and a bare "IP" without a colon
  // come back unchanged.
  for (const Caso& c : {Caso{"IPS:host:212", "host:212"}, Caso{"ip:host", "host"},
                        Caso{"URL:http://h/x", "http://h/x"}, Caso{"FTP:host", "FTP:host"}, Caso{"IP", "IP"}}) {
    EXPECT_EQ(U::RetirarPrefixoEndereco(c.entrada), c.esperado) << c.entrada;
  }
}

}  // namespace
}  // namespace vq
