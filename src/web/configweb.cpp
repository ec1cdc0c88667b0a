/*
 * Reads the web server's settings from cfg.ini: host and port come from the stations' connection
 * settings, everything else from the [Web] section, with each number range-checked by inteiro.
 */
#include "web/configweb.h"

#include <QDir>

#include "common/cripttexto.h"
#include "common/inifile.h"

namespace tavex::web {
namespace {

int inteiro(const IniFile& ini, const QString& chave, int padrao, int minimo, int maximo) {
  bool ok = false;
  const int v = ini.value(QStringLiteral("Web"), chave).toInt(&ok, 10);
  // A missing key, a non-number or a value out of range all give the default: Porta=70000 or
  // Porta=abc gives 8080.
  return ok && v >= minimo && v <= maximo ? v : padrao;
}

QString cachePadrao() {
  // With no XDG_CACHE_HOME set, the default becomes .cache/tavexSound/web under the user's home.
  QString base = qEnvironmentVariable("XDG_CACHE_HOME");
  if (base.isEmpty())
    base = QDir::homePath() + QStringLiteral("/.cache");
  return base + QStringLiteral("/tavexSound/web");
}

}  // namespace

ConfiguracaoWeb leConfiguracaoWeb(const QString& cfgIni) {
  const IniFile ini = IniFile::read(cfgIni);
  const QString web = QStringLiteral("Web");
  ConfiguracaoWeb c;
  // Host and port as the stations read them; the account is the site's own.
  const ConnectionSettings estacoes = readConnectionSettings(cfgIni);
  c.banco.host = estacoes.host;
  c.banco.port = estacoes.port;
  c.banco.user = ini.value(web, QStringLiteral("Usuario"), QStringLiteral("tavexweb"));
  c.banco.password = CriptTexto(false, ini.value(web, QStringLiteral("Senha")));
  c.endereco = ini.value(web, QStringLiteral("Endereco"), QStringLiteral("127.0.0.1"));
  c.porta = inteiro(ini, QStringLiteral("Porta"), 8080, 1, 65535);
  c.threads = inteiro(ini, QStringLiteral("Threads"), 8, 1, 256);
  c.conexoes = inteiro(ini, QStringLiteral("Conexoes"), 512, 1, 100000);
  c.conexoesPorIp = inteiro(ini, QStringLiteral("ConexoesPorIp"), 0, 0, 100000);
  c.tempoLimite = inteiro(ini, QStringLiteral("TempoLimite"), 30, 1, 3600);
  c.pastaCache = ini.value(web, QStringLiteral("PastaCache"), cachePadrao());
  c.renovacao = inteiro(ini, QStringLiteral("Renovacao"), 5, 0, 3600);
  c.enderecoPublico = ini.value(web, QStringLiteral("EnderecoPublico"));
  while (c.enderecoPublico.endsWith(QLatin1Char('/')))
    c.enderecoPublico.chop(1);
  return c;
}

}  // namespace tavex::web
