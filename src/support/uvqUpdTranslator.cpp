// The message catalogue: the two-language message table, the start-up
// language choice and the %s/%d formatter.
#include "support/uvqUpdTranslator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "support/uvqIniFile.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {

// Number, Portuguese text, Spanish text; sorted by number, 41 is not a message.
constexpr std::array<TextosMensagem, 123> kMensagens{{
    {1, "O número de campos é diferente do número de valores. Campos = %d - Valores = %d.",
     " La cantidad de campos es diferente del numero de valores. Campos = %d - Valores = %d."},
    {2, "Iniciando a atualização do sistema. Aguarde...",
     "Iniciando la actualización del sistema. Espere..."},
    {3, "(%d de %d)",
     "(%d de %d)"},
    {4, "Deseja realmente cancelar a atualização do sistema?",
     "¿Desea realmente cancelar la actualización del sistema?"},
    {5, "Detalhes <<",
     "Detalles <<"},
    {6, "Detalhes >>",
     "Detalles >>"},
    {7, "&Cancelar",
     "&Cancelar"},
    {8, "Progresso do item :",
     "Progreso del elemento :"},
    {9, "Progresso total :",
     "Progreso total :"},
    {10, "Erro ao excluir o arquivo \"%s\". Mensagem de erro: %s",
     " Error al borrar lo archivo \"%s\". Mensaje de error: %s"},
    {11, "Erro ao tirar o read-only do arquivo \"%s\". Mensagem de erro: %s",
     "Error al quitar el atributo de solo lectura del archivo \"%s\". Mensaje de error: %s"},
    {12, "Erro ao copiar o arquivo \"%s\" para \"%s\". Mensagem de erro: %s",
     " Error al hacer la copia del archivo \"%s\" para lo archivo \"%s\". Mensaje de error: %s"},
    {13, "Erro ao renomear o arquivo \"%s\" para \"%s\". Mensagem de erro: %s",
     "Error al ententar cambiar lo nombre del archivo \"%s\" para \"%s\". Mensaje de error: %s"},
    {14, "Erro ao criar o diretório \"%s\". Mensagem de erro: %s",
     " Error al ententar crear la carpeta \"%s\". Mensajem de error: %s"},
    {15, "Erro não tratado.\r\nMensagem original do servidor: \"%s\"",
     "Error no manejado.\r\n Mensaje original del servidor: \"%s\""},
    {16, "Erro inesperado: %s",
     "Error inesperado: %s"},
    {17, "O arquivo \"%s\" não pode ser encontrado no servidor.",
     "Lo archivo \"%s\"  no fué encontrado en lo servidor."},
    {18, "Não foi possível conectar-se com o servidor de FTP: %s\r\nMensagem traduzida: \"%s\"\r\nMensagem original do servidor: \"%s\"",
     "No fue posible conectarse al servidor de FTP: %s\r\nMensaje traducido: \"%s\"\r\nMensaje original del servidor: \"%s\""},
    {19, "Não foi possível conectar-se com o servidor de FTP: %s\r\nProvável causa: Número máximo de conexões ao servidor alcançado.\r\nMensagem original do servidor: \"%s\"",
     " No fué posible conectarse al servidor del FTP de FTP: %s\r\n Causa probable : Numero límite de conexiones alcanzado.\r\n Mesaje original del servidor: \"%s\""},
    {20, "Não foi possível conectar-se com o servidor de FTP: %s\r\nProvável causa : Usuário ou senha inválida.\r\nMensagem original do servidor: \"%s\"",
     " No fué posible conectarse al servidor del FTP: %s\r\n Causa probable : usuario o contraseña invalidos.\r\n Mesaje original del servidor.  \"%s\""},
    {21, "Não foi possível conectar-se com o servidor de FTP: %s\r\nMensagem traduzida: \"%s\"\r\nMensagem original do servidor: \"%s\"",
     " No fué posible conectarse al servidordel FTP: %s\r\nMensagem traduzida: \"%s\"\r\n Mensaje traducida. Mesaje original del servidor.\"%s\""},
    {22, "Erro ao mudar o diretório no servidor de FTP para: \"%s\"\r\nProvável causa: Diretório não existe no servidor.\r\nMensagem original do servidor: \"%s\"",
     " Error al cambiar la carpeta en lo servidor del FTP para: \"%s\"\r\n Causa probable : Carpeta no existe en lo servidor.\r\n Mesaje original del servidor. \"%s\""},
    {23, "Erro ao mudar o diretório no servidor de FTP para: \"%s\"\r\nMensagem original do servidor: \"%s\"",
     " Error al cambiar la carpeta en lo servidor del FTP para: \"%s\"\r\n Mesaje original del servidor. \"%s\""},
    {24, "Erro ao transferir o arquivo: \"%s\"\r\nMensagem traduzida: \"%s\"\r\nMensagem original do servidor:\"%s\"",
     "Error al bajar lo archivo: \"%s\"\r\n Mensaje traducida: \"%s\"\r\n Mesaje original del servidor.\"%s\""},
    {25, "Erro ao transferir o arquivo: \"%s\"\r\nMensagem original do servidor: \"%s\"",
     " Error al bajar lo archivo: \"%s\"\r\n Mesaje original del servidor: \"%s\""},
    {26, "Erro ao transferir o arquivo: \"%s\"\r\nMensagem traduzida: \"Conexão terminada pelo servidor de FTP.\"\r\nMensagem original do servidor: \"%s\"",
     "Error al transferir el archivo: \"%s\"\r\nMensaje traducido: \"Conexión terminada por el servidor de FTP.\"\r\nMensaje original del servidor: \"%s\""},
    {27, "Erro ao transferir o arquivo: \"%s\"\r\nMensagem traduzida: \"Espaço insuficiente no disco local para copiar o arquivo.\"\r\nMensagem original do servidor: \"%s\"",
     " Error al bajar lo archivo \"%s\"\r\n Mesaje traducida: espacio insuficiente en lo disco duro local para hacer la copia del archivo.\"\r\n Mesaje original del servidor. \"%s\""},
    {28, "Tempo restante: %s",
     "Tiempo restante: %s"},
    {29, "Taxa de transf.: %s; %s",
     "Tasa de transf.: %s; %s"},
    {30, "Erro ao executar o arquivo \"%s\". Causa: %s",
     " Error al ententar ejecutar lo archivo \"%s\". Causa: %s"},
    {31, "O formato da versão \"%s\" é inválido. O formato deve ser \"NN.NN.NN-NN\".",
     "El formato de la versión \"%s\" no es válido. El formato debe ser \"NN.NN.NN-NN\"."},
    {32, "Não foi possível atualizar \"%s\". Motivo: %s",
     "No fué posible actualizar \"%s\". Causa: %s"},
    {33, "Arquivo \"%s\" não está íntegro. Não é possível completar a atualização do sistema.",
     "Lo archivo \"%s\" esta dañado. No es posible finalizar la actualización del sistema."},
    {34, "CdSistema é inválido. Esperado um número inteiro. Valor informado: \"%s\".",
     "CdSistema no es válido. Se esperaba un número entero. Valor informado: \"%s\"."},
    {35, "Não foi possível remover \"%s\"",
     "No fue posible eliminar \"%s\""},
    {36, "Não foi possível executar \"%s\"",
     "No fue posible ejecutar \"%s\""},
    {37, "Não foi possível atualizar \"%s\" a partir de \"%s\"\r\n%s",
     "No fue posible actualizar \"%s\" a partir de \"%s\"\r\n%s"},
    {38, "Não foi possível copiar o ZIP \"%s\" a partir de \"%s\"",
     "No fue posible copiar el ZIP \"%s\" a partir de \"%s\""},
    {39, "Não foi possível copiar \"%s\" a partir de \"%s\"\r\n%s",
     "No fue posible copiar \"%s\" a partir de \"%s\"\r\n%s"},
    {40, "Erro ao atualizar o sistema.\r\nFavor entrar em contato com o administrador do sistema.",
     "Error al actualizar el sistema.\r\nPor favor, póngase en contacto con el administrador del sistema."},
    {42, "Atualizando: %s...",
     "Actualizando: %s..."},
    {43, "Não foi possível reiniciar o seu computador automaticamente. Para completar a atualização do \"%s\",feche todos os aplicativos abertos e reinicie o seu computador.",
     "No fue posible reiniciar su computadora automáticamente. Para completar la actualización de \"%s\", cierre todas las aplicaciones abiertas y reinicie su computadora."},
    {44, "ATENÇÃO: A atualização do \"%s\" necessita reiniciar o seu computador.\r\rFeche todos os programas abertos e clique no botão OK para reiniciar o seu computador agora.",
     "ATENCIÓN: La actualización de \"%s\" necesita reiniciar su computadora.\r\rCierre todos los programas abiertos y haga clic en el botón OK para reiniciar su computadora ahora."},
    {45, "Não foi possível extrair o arquivo ZIP \"%s\" para \"%s\". Mensagem de erro: %s",
     "No fue posible extraer el archivo ZIP \"%s\" en \"%s\". Mensaje de error: %s"},
    {46, "Não foi possível conectar-se no servidor de aplicação.\r\n - Servidor: \"%s\"\r\n - GUID: \"%s\"\r\n",
     "No fue posible conectarse al servidor de aplicación.\r\n - Servidor: \"%s\"\r\n - GUID: \"%s\"\r\n"},
    {47, " - Endereco: \"%s\"\r\n",
     " - Dirección: \"%s\"\r\n"},
    {48, " - Computador: \"%s\"\r\n",
     " - Computadora: \"%s\"\r\n"},
    {49, " - Mensagem: \"%s\"",
     " - Mensaje: \"%s\""},
    {50, "Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora do ar, configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração \"vqCfg.ini\".\n\r\n\rMensagem original: \"%s\"",
     "No fue posible establecer la conexión con la base de datos. Causas posibles: base de datos fuera de servicio, configuración incorrecta del cliente de base de datos, de la BDE o del archivo de configuración \"vqCfg.ini\".\n\r\n\rMensaje original: \"%s\""},
    {51, "Banco de dados em manutenção. Mensagem: \"%s\"",
     "Base de datos en mantenimiento. Mensaje: \"%s\""},
    {52, "Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora do ar, configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração vqCfg.ini. Alias: \"%s\"",
     "No fue posible establecer la conexión con la base de datos. Causas posibles: base de datos fuera de servicio, configuración incorrecta del cliente de base de datos, de la BDE o del archivo de configuración vqCfg.ini. Alias: \"%s\""},
    {53, "O arquivo de configuração \"vqCfg.ini\" do servidor de aplicação não foi encontrado ou está incorretamente configurado.",
     "El archivo de configuración \"vqCfg.ini\" del servidor de aplicación no fue encontrado o está configurado incorrectamente."},
    {54, "O sistema tentou conectar ao banco de dados de alias \"%s\" mas ele não está registrado na BDE. Entre em contato com o suporte para registrar o alias na BDE e verificar no vqCfg.ini se a configuração para o Alias na sessão [Database] também está correta.",
     "El sistema intentó conectarse a la base de datos con el alias \"%s\", pero no está registrado en la BDE. Póngase en contacto con el soporte para registrar el alias en la BDE y verificar en el vqCfg.ini si la configuración del Alias en la sección [Database] también es correcta."},
    {55, "O sistema tentou conectar ao banco de dados com o alias \"%s\" mas ele não está catalogado no client do DB2. Entre em contato com o suporte para catalogar o alias no client do DB2.",
     "El sistema intentó conectarse a la base de datos con el alias \"%s\", pero no está catalogado en el cliente de DB2. Póngase en contacto con el soporte para catalogar el alias en el cliente de DB2."},
    {56, "O computador que possui o servidor de banco de dados está desligado ou não pode ser alcançado por problemas de rede (alias do banco e nome do computador: \"%s\"). Entre em contato com o suporte para verificar o problema.",
     "La computadora que tiene el servidor de base de datos está apagada o no puede ser alcanzada por problemas de red (alias de la base y nombre de la computadora: \"%s\"). Póngase en contacto con el soporte para verificar el problema."},
    {57, "Erro ao acessar o servivor de aplicação. Mensagem de erro: \"%s\"",
     "Error al acceder al servidor de aplicación. Mensaje de error: \"%s\""},
    {58, "Local de update é inválido. Esperado um número inteiro. Valor informado: \"%s\".",
     "El local de actualización no es válido. Se esperaba un número entero. Valor informado: \"%s\"."},
    {59, "CdSistema é inválido. Esperado um número inteiro. Valor informado: \"%s\".",
     "CdSistema no es válido. Se esperaba un número entero. Valor informado: \"%s\"."},
    {60, "O Alias para conexão com o banco de dados não foi informado. Verifique se o arquivo \"vqCFG.ini\" foi configurado corretamente.",
     "No se informó el Alias para la conexión con la base de datos. Verifique si el archivo \"vqCFG.ini\" fue configurado correctamente."},
    {61, "Alias não cadastradado na BDE.",
     "Alias no registrado en la BDE."},
    {62, "Usuário ou senha inválidos",
     "Usuario o contraseña no válidos"},
    {63, "Usuário ou senha inválidos ou o banco de dados não está ativo",
     "Usuario o contraseña no válidos o la base de datos no está activa"},
    {64, "Alias não está configurado corretamente ou o banco de dados não está ativo",
     "El alias no está configurado correctamente o la base de datos no está activa"},
    {65, "Possíveis causas:\r\n - Usuário ou senha de conexão incorretos.\r\n - Configuração incorreta do vqCFG.ini.\r\n - Configuração incorreta do alias na BDE.\r\n - Configuração incorreta do client de banco de dados.\r\n - Banco de dados não está ativo.\r\nMensagem de erro original: \"%s\"",
     "Causas posibles:\r\n - Usuario o contraseña de conexión incorrectos.\r\n - Configuración incorrecta del vqCFG.ini.\r\n - Configuración incorrecta del alias en la BDE.\r\n - Configuración incorrecta del cliente de base de datos.\r\n - La base de datos no está activa.\r\nMensaje de error original: \"%s\""},
    {66, "Erro ao conectar com o banco de dados. %s. Alias: \"%s\".",
     "Error al conectarse con la base de datos. %s. Alias: \"%s\"."},
    {67, "Erro ao acessar o banco de dados. Mensagem de erro: \"%s\".",
     "Error al acceder a la base de datos. Mensaje de error: \"%s\"."},
    {68, "Erro ao acessar o servidor de aplicação. Causa: TimeOut. Tempo: %d segundos.",
     "Error al acceder al servidor de aplicación. Causa: TimeOut. Tiempo: %d segundos."},
    {69, "Erro ao acessar o servidor de aplicação. Mensagem de erro: \"%s\".",
     "Error al acceder al servidor de aplicación. Mensaje de error: \"%s\"."},
    {70, "Não foi possível executar a atualização pois o sistema detectou que já existe uma atualização em andamento.",
     "No fue posible ejecutar la actualización porque el sistema detectó que ya existe una actualización en curso."},
    {71, "Não foi possível executar a atualização pois ocorreu um erro ao executar o vqExec. Causa: \"%s\".",
     "No fue posible ejecutar la actualización porque ocurrió un error al ejecutar el vqExec. Causa: \"%s\"."},
    {72, "Não foi possível executar o sistema. Causa: \"%s\".",
     "No fue posible ejecutar el sistema. Causa: \"%s\"."},
    {73, "Houve um erro durante o carregamento do sistema. Causa: \"%s\"",
     "Ocurrió un error durante la carga del sistema. Causa: \"%s\""},
    {74, "O arquivo \"%s\" não existe.",
     "El archivo \"%s\" no existe."},
    {75, "O código do sistema está vazio. Verifique se ele foi configurado no arquivo \"vqCfg.ini\"",
     "El código del sistema está vacío. Verifique si fue configurado en el archivo \"vqCfg.ini\""},
    {76, "Os dados necessários para verificar se o sistema está atualizado estão vazios. Causa: Desconhecida. Sistema: \"%d\".",
     "Los datos necesarios para verificar si el sistema está actualizado están vacíos. Causa: Desconocida. Sistema: \"%d\"."},
    {77, "Carregando o sistema",
     "Cargando el sistema"},
    {78, "Versão do loader: %s",
     "Versión del loader: %s"},
    {79, "Lendo a configuração da estação",
     "Leyendo la configuración de la estación"},
    {80, "Carregando as configurações do \"vqCFG.ini\"",
     "Cargando las configuraciones del \"vqCFG.ini\""},
    {81, "Verificando as configurações do sistema",
     "Verificando las configuraciones del sistema"},
    {82, "Executando o sistema",
     "Ejecutando el sistema"},
    {83, "Buscando os requisitos do banco de dados",
     "Buscando los requisitos de la base de datos"},
    {84, "Buscando os requisitos do servidor de aplicação",
     "Buscando los requisitos del servidor de aplicación"},
    {85, "Já existe outra cópia desta aplicação sendo executada.\r\nAguardando esta outra cópia da aplicação ser encerrada",
     "Ya existe otra copia de esta aplicación en ejecución.\r\nEsperando que esta otra copia de la aplicación termine"},
    {86, "Verificando se o sistema está atualizado",
     "Verificando si el sistema está actualizado"},
    {87, "Executando a atualização do sistema",
     "Ejecutando la actualización del sistema"},
    {88, "Erro ao carregar o sistema.\r\nFavor entrar em contato com o administrador do sistema.",
     "Error al cargar el sistema.\r\nPor favor, póngase en contacto con el administrador del sistema."},
    {89, "Fechar",
     "Cerrar"},
    {90, "Fecha o aplicativo",
     "Cerrar lo aplicativo"},
    {91, "Salvar...",
     "Grabar..."},
    {92, "Salva os detalhes do erro ocorrido em um arquivo a ser selecionado",
     "Grabar los detalles del error en uno archivo seleccionado"},
    {93, "Fim da aplicação do patch\r\n\"%s\"",
     "Fin de la aplicación del parche\r\n\"%s\""},
    {94, "Aplicando patch \"%s\"\r\nArquivo atual: \"%s\"",
     "Aplicando parche \"%s\"\r\nArchivo actual: \"%s\""},
    {95, " - Endereco: \"%s\"\r\n",
     " - Dirección: \"%s\"\r\n"},
    {96, "Um antivírus ou firewall pode estar impedindo a atualização do sistema.\r\nErro original: \"%s\".",
     "Un antivirus o firewall puede estar impidiendo la actualización del sistema.\r\nError original: \"%s\"."},
    {97, "O servidor de balanceamento indicou %d servidores de aplicação e nenhum respondeu. O limite de tentativas foi atingido.",
     "El servidor de balanceo indicó %d servidores de aplicación y ninguno respondió. Se alcanzó el límite de intentos."},
    {98, "A assinatura digital de \"%s\" não foi verificada e o arquivo foi recusado. Motivo: %s",
     "La firma digital de \"%s\" no fue verificada y el archivo fue rechazado. Motivo: %s"},
    // The update executor (vqExec).
    {100, "O registro %s (\"%s\") tem uma ação desconhecida: \"%s\".",
     "El registro %s (\"%s\") tiene una acción desconocida: \"%s\"."},
    {101, "O registro %s (\"%s\") tem o destino \"%s\" fora da pasta da instalação e do diretório do sistema.",
     "El registro %s (\"%s\") tiene el destino \"%s\" fuera de la carpeta de la instalación y del directorio del sistema."},
    {102, "O registro %s não tem o nome do objeto.",
     "El registro %s no tiene el nombre del objeto."},
    {103, "O registro %s (\"%s\") não tem nenhum local de origem disponível.",
     "El registro %s (\"%s\") no tiene ningún local de origen disponible."},
    {104, "O registro %s (\"%s\"): a ação \"%s\" não é suportada nesta plataforma.",
     "El registro %s (\"%s\"): la acción \"%s\" no es soportada en esta plataforma."},
    {105, "O registro %s (\"%s\"): o arquivo ZIP foi recusado. %s",
     "El registro %s (\"%s\"): el archivo ZIP fue rechazado. %s"},
    {106, "O registro %s (\"%s\") tem o destino \"%s\", que o vqExec não pode alterar.",
     "El registro %s (\"%s\") tiene el destino \"%s\", que el vqExec no puede cambiar."},
    {107, "O arquivo de alterações \"%s\" não existe.",
     "El archivo de cambios \"%s\" no existe."},
    {108, "Linha de comando inválida: o caminho do sistema não foi informado.",
     "Línea de comandos inválida: no se informó la ruta del sistema."},
    {109, "Já existe uma atualização em andamento.",
     "Ya existe una actualización en curso."},
    {110, "Falha ao aplicar o registro %s (\"%s\"): %s",
     "Error al aplicar el registro %s (\"%s\"): %s"},
    {111, "A atualização foi desfeita; a instalação anterior continua em uso. Motivo: %s",
     "La actualización fue deshecha; la instalación anterior sigue en uso. Causa: %s"},
    {112, "O programa \"%s\" não terminou em %s segundos e foi encerrado.",
     "El programa \"%s\" no terminó en %s segundos y fue cerrado."},
    {113, "É necessário reiniciar o computador para concluir a atualização.",
     "Es necesario reiniciar el ordenador para concluir la actualización."},
    {114, "Atualização concluída.",
     "Actualización concluida."},
    {115, "Preparando \"%s\" (%s de %s)",
     "Preparando \"%s\" (%s de %s)"},
    {116, "Aplicando \"%s\" (%s de %s)",
     "Aplicando \"%s\" (%s de %s)"},
    {117, "Executando \"%s\"",
     "Ejecutando \"%s\""},
    {118, "Desfazendo a atualização",
     "Deshaciendo la actualización"},
    {119, "Iniciando o sistema",
     "Iniciando el sistema"},
    {120, "Recuperando uma atualização interrompida",
     "Recuperando una actualización interrumpida"},
    {121, "Arquivos: %s de %s - %s de %s bytes",
     "Archivos: %s de %s - %s de %s bytes"},
    {122, "Erro ao atualizar o sistema.\r\nFavor entrar em contato com o administrador do sistema.",
     "Error al actualizar el sistema.\r\nPor favor, póngase en contacto con el administrador del sistema."},
    {123, "O registro %s (\"%s\") não pôde ser lido: %s",
     "El registro %s (\"%s\") no pudo ser leído: %s"},
    {124, "Aguardando o encerramento de \"%s\", que está em uso",
     "Esperando el cierre de \"%s\", que está en uso"},
    {125, "Atualização adiada: \"%s\" está em uso. O sistema será iniciado sem atualizar.",
     "Actualización aplazada: \"%s\" está en uso. El sistema se iniciará sin actualizar."},
}};

// Checked at compile time by the static_assert below. Numbers must rise strictly, which rules out
// both duplicates and entries out of order. Each number must be at most kUltimaMensagem and must
// not be one that NumeroSemMensagem rejects, and neither text may be empty. The strict order is
// what lets TextosDaMensagem use a binary search, so an entry added out of place stops the build
// instead of making lookups silently miss.
constexpr bool TabelaEmOrdem() {
  // Starting at 0 means the first entry only needs a positive number; an entry numbered 0 or below
  // fails the check.
  int anterior = 0;
  for (const auto& m : kMensagens) {
    if (m.numero <= anterior || m.numero > kUltimaMensagem || NumeroSemMensagem(m.numero)) return false;
    // An empty text would make Mensagem return an empty string for a known number, the same result
    // it gives for an unknown one.
    if (m.portugues.empty() || m.espanhol.empty()) return false;
    anterior = m.numero;
  }
  return true;
}
// Because kMensagens is constexpr, a table edit that breaks any rule of TabelaEmOrdem fails
// compilation here rather than at run time.
static_assert(TabelaEmOrdem(), "message table must hold 1..kUltimaMensagem without NumeroSemMensagem, in order");

// The language flag read by every Mensagem call. It is false (Portuguese) until CarregueIdioma or
// DefinaIdiomaEspanhol stores otherwise. It is atomic so one thread may set it while others format
// messages.
std::atomic<bool> gEspanhol{false};

// Guards gValorIdioma, which CarregueIdioma writes and ValorIdiomaLido copies. A std::string
// cannot be swapped atomically as the bool can, so both sides take this lock.
std::mutex gTravaValorIdioma;
// The trimmed raw value of the language key as last read. It is kept even when it selected no
// Spanish, for example "11" or "es", and is empty before CarregueIdioma runs.
std::string gValorIdioma;

// Every template or argument mismatch in Formate ends here with std::runtime_error. The text is
// Portuguese whatever language is chosen, and it quotes the whole template rather than the
// offending directive.
[[noreturn]] void ErroFormato(std::string_view modelo) {
  throw std::runtime_error("Formato \"" + std::string(modelo) +
                           "\" inválido ou incompatível com o argumento");
}

// Walks the template once, copying plain characters and replacing each directive from args in
// order. "%s" takes the next argument, which must hold a std::string, and "%d" takes the next one,
// which must hold a long long. "%%" gives one percent sign and uses no argument. For message 3,
// "(%d de %d)" with the numbers 2 and 5 gives "(2 de 5)". Arguments left over when the template
// ends are ignored. Too few arguments, a wrong kind, another letter or a "%" at the very end
// throw.
std::string Formate(std::string_view modelo, const std::vector<ArgMensagem>& args) {
  std::string r;
  // Room for the template plus a little argument text; this is only a capacity guess and never
  // limits the result.
  r.reserve(modelo.size() + 32);
  // Index of the next unused argument. Directives consume args strictly left to right, so for "%s
  // ... %d" args must hold a text first and a number second.
  std::size_t proximo = 0;
  for (std::size_t i = 0; i < modelo.size(); ++i) {
    char c = modelo[i];
    if (c != '%') {
      r += c;
      continue;
    }
    // A "%" as the template's last character has no directive letter after it, so the template is
    // refused.
    if (++i >= modelo.size()) ErroFormato(modelo);
    char tipo = modelo[i];
    if (tipo == '%') {
      r += '%';
      continue;
    }
    // Flags, width or precision such as "%5d" are not understood: the character right after "%"
    // must be s or d, and any other letter throws.
    if ((tipo != 's' && tipo != 'd') || proximo >= args.size()) ErroFormato(modelo);
    const ArgMensagem& arg = args[proximo++];
    if (tipo == 's') {
      // get_if yields null when the variant holds the other type, so passing a number for %s is an
      // error, not a conversion.
      const auto* texto = std::get_if<std::string>(&arg.valor);
      if (!texto) ErroFormato(modelo);
      r += *texto;
    } else {
      const auto* numero = std::get_if<long long>(&arg.valor);
      if (!numero) ErroFormato(modelo);
      // std::to_string gives plain decimal with a leading minus for negatives and no digit
      // grouping; for example, -1500 becomes "-1500".
      r += std::to_string(*numero);
    }
  }
  return r;
}

}  // namespace

// Binary search over the number-sorted table, valid because TabelaEmOrdem is enforced at compile
// time. lower_bound stops at the first entry whose number is not below n. For n = 41, which is
// absent from the table, it lands on 42, the equality test fails and the result is null; 99 is
// handled the same way and lands on 100. Numbers past the last entry reach end() and also give
// null. The pointer refers to the static table, so it stays valid for the whole run.
const TextosMensagem* TextosDaMensagem(int n) {
  auto it = std::lower_bound(kMensagens.begin(), kMensagens.end(), n,
                             [](const TextosMensagem& m, int k) { return m.numero < k; });
  // Both checks are needed: end() covers n beyond the last number, and the number comparison
  // covers gaps and values below the first.
  if (it == kMensagens.end() || it->numero != n) return nullptr;
  return &*it;
}

// Both texts receive the same args, so the Portuguese and Spanish templates must have their
// directives in the same kinds and order. The Portuguese text is always formatted first, so a
// mismatch in it throws even when Spanish is wanted. When espanhol is true, that first result is
// replaced by the Spanish one.
std::string FormateMensagem(bool espanhol, std::string_view pt, std::string_view es,
                            const std::vector<ArgMensagem>& args) {
  std::string r = Formate(pt, args);
  // The Spanish text is formatted from its own template, not translated from the Portuguese
  // result, so its argument positions follow its own directives.
  if (espanhol) r = Formate(es, args);
  return r;
}

// Looks up n and formats it in the language chosen at the moment of the call. An unknown number
// gives an empty string and does not throw. A known one whose directives don't match args throws
// std::runtime_error from Formate.
std::string Mensagem(int n, const std::vector<ArgMensagem>& args) {
  const TextosMensagem* m = TextosDaMensagem(n);
  // An empty result here is the only sign of an unknown number; callers that print it show nothing
  // rather than an error.
  if (!m) return {};
  // The language flag is read once per call, so one message never mixes Portuguese and Spanish
  // even if the flag changes meanwhile.
  return FormateMensagem(IdiomaEspanhol(), m->portugues, m->espanhol, args);
}

// Uses Mensagem's default argument list, which is empty, so it only suits messages without %s or
// %d. Messages 2 or 77 work, while 3, which has two %d, throws.
std::string MensagemSimples(int n) { return Mensagem(n); }

// Only stores the flag. Messages already formatted keep their language, and gValorIdioma is left
// as it was, so ValorIdiomaLido still reports what the file said.
void DefinaIdiomaEspanhol(bool espanhol) { gEspanhol.store(espanhol); }

// A plain atomic load, so it can be called from any thread without the lock that guards
// gValorIdioma.
bool IdiomaEspanhol() { return gEspanhol.load(); }

// Reads the language key and sets both the flag and the remembered raw value. "Lingua" in section
// "Geral" is tried first, and "Idioma" is consulted only when "Lingua" is absent or blank after
// trimming. Only the exact text "10" selects Spanish: " 10 " does after trimming, while "010",
// "0xA" or "es" leave Portuguese. Calling it again re-reads the file and overrides an earlier
// DefinaIdiomaEspanhol.
void CarregueIdioma() {
  // Always this file beside the program, whichever configuration file the
  // program's name selects later, found as the rest of the system finds it
  // (whatever its letter case). Only read: nothing is renamed here.
  // A missing or unreadable file reads as empty: Portuguese.
  const TIniFile ini(LocalArquivoVqCfgIniPadrao());
  std::string valor;
  try {
    // Apare strips blanks and control characters at both ends, so a trailing CR or tab in the file
    // does not spoil the comparison with "10".
    valor = Apare(ini.ReadString("Geral", "Lingua", ""));
    // The fallback key is read only when the first gave nothing, so a non-empty "Lingua" wins even
    // when "Idioma" holds "10".
    if (valor.empty()) valor = Apare(ini.ReadString("Geral", "Idioma", ""));
  } catch (const std::exception&) {
    // A file refused as too large: the run reports it when it reads the
    // configuration; until then the messages stay in Portuguese.
    valor.clear();
  }
  {
    // The raw value is published before the flag, each under its own protection. A reader between
    // the two steps may therefore see the new value together with the old flag.
    std::lock_guard<std::mutex> trava(gTravaValorIdioma);
    gValorIdioma = valor;
  }
  // A plain string comparison, so no number parsing takes place; any value other than "10",
  // including an empty one, leaves the flag false.
  DefinaIdiomaEspanhol(valor == "10");
}

// Returns a copy taken under the lock, so the caller's string is unaffected by a later
// CarregueIdioma. It is empty when nothing was read or when the file held neither key.
std::string ValorIdiomaLido() {
  std::lock_guard<std::mutex> trava(gTravaValorIdioma);
  return gValorIdioma;
}

}  // namespace vq
