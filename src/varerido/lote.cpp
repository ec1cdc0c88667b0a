/*
 * Runs the creation tool without a window: isCommandLineUse decides the mode from the raw
 * arguments, and runCommandLine parses and validates them and then performs one of three jobs.
 * With --conta-estacao it creates the stations' database account and can write that account's
 * connection to a cfg file. With --write-cfg it only writes the connection keys. Otherwise it
 * creates the database and can write the keys afterwards. Passwords come from environment
 * variables, messages go to stderr, and the return value becomes the process exit status.
 */
#include "varerido/lote.h"

#include <QCommandLineParser>
#include <QRandomGenerator>
#include <QTextStream>

#include "common/cfgini.h"
#include "core/errors.h"
#include "varerido/criacao.h"

namespace tavex {

namespace {

// 24 letters and digits from the system's random source: safe in cfg.ini and in any client.
QString senhaAleatoria() {
  static const char kLetras[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  QString senha;
  for (int i = 0; i < 24; ++i)
    senha += QLatin1Char(kLetras[QRandomGenerator::system()->bounded(int(sizeof kLetras) - 1)]);
  return senha;
}

}  // namespace

// Any one of these four long options selects command-line mode; other options given alone, such as
// --host, still open the window.
bool isCommandLineUse(const QStringList& arguments) {
  return arguments.contains(QStringLiteral("--batch")) ||
         arguments.contains(QStringLiteral("--conta-estacao")) ||
         arguments.contains(QStringLiteral("--write-cfg")) ||
         arguments.contains(QStringLiteral("--help"));
}

int runCommandLine(const QStringList& arguments) {
  QTextStream err(stderr);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Cria o banco de dados do tavexSound. Senhas: TAVEX_DB_PASSWORD (servidor) e "
                     "TAVEX_ADMIN_PASSWORD (primeiro administrador)."));
  parser.addHelpOption();
  const QCommandLineOption batch(QStringLiteral("batch"),
                                 QStringLiteral("Cria o banco de dados sem janela."));
  const QCommandLineOption writeCfg(
      QStringLiteral("write-cfg"),
      QStringLiteral("Apenas grava a conexão no arquivo de configuração."), QStringLiteral("file"));
  const QCommandLineOption cfg(QStringLiteral("cfg"),
                               QStringLiteral("Após criar, grava a conexão neste arquivo."),
                               QStringLiteral("file"));
  const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Servidor."),
                                QStringLiteral("host"), QStringLiteral("localhost"));
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Porta."),
                                QStringLiteral("port"), QStringLiteral("3306"));
  const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Usuário do servidor."),
                                QStringLiteral("user"), QStringLiteral("root"));
  const QCommandLineOption nome(QStringLiteral("nome"),
                                QStringLiteral("Nome da organização (opcional)."),
                                QStringLiteral("nome"));
  const QCommandLineOption cnpj(QStringLiteral("cnpj"),
                                QStringLiteral("CNPJ da organização (opcional)."),
                                QStringLiteral("cnpj"));
  const QCommandLineOption contaEstacao(
      QStringLiteral("conta-estacao"),
      QStringLiteral("Cria a conta do banco que as estações usam, só com os direitos de que "
                     "precisam (senha: TAVEX_CONTA_PASSWORD, ou uma gerada e gravada com --cfg)."),
      QStringLiteral("conta"));
  const QCommandLineOption origem(
      QStringLiteral("origem"),
      QStringLiteral("De onde as estações se conectam (endereço, nome ou rede, como 192.168.0.%)."),
      QStringLiteral("origem"), QStringLiteral("%"));
  const QCommandLineOption cfgServidor(
      QStringLiteral("cfg-servidor"),
      QStringLiteral("O servidor como as estações o veem, gravado no arquivo de --cfg "
                     "(padrão: o de --host)."),
      QStringLiteral("host"));
  parser.addOptions(
      {batch, writeCfg, cfg, host, port, user, nome, cnpj, contaEstacao, origem, cfgServidor});
  // parse rather than process, so an unknown option becomes exit status 1 here instead of the
  // parser ending the program itself.
  if (!parser.parse(arguments)) {
    err << parser.errorText() << '\n';
    return 1;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    err << parser.helpText();
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    err << "Argumento desconhecido: " << parser.positionalArguments().first() << '\n';
    return 1;
  }

  bool portOk = false;
  // Example: --port 70000 or --port abc fails this check and exits with status 1 before any server
  // is contacted.
  const int portNumber = parser.value(port).toInt(&portOk);
  if (!portOk || portNumber <= 0 || portNumber > 65535) {
    err << "Porta inválida: " << parser.value(port) << '\n';
    return 1;
  }
  const ServidorCriacao servidor{parser.value(host), portNumber, parser.value(user),
                                 qEnvironmentVariable("TAVEX_DB_PASSWORD")};
  // Writes the server account used for creation, not a station account; servidor is read through
  // the reference, so the values are the ones checked above.
  auto gravaCfg = [&](const QString& file) {
    writeConnectionSettings(file, servidor.host, servidor.user, servidor.password,
                            QString::number(servidor.port));
  };

  try {
    if (parser.isSet(contaEstacao)) {
      ContaEstacao conta{parser.value(contaEstacao), parser.value(origem),
                         qEnvironmentVariable("TAVEX_CONTA_PASSWORD")};
      // A password nobody typed is only worth making when it is written down for the stations.
      if (conta.senha.isEmpty() && !parser.isSet(cfg)) {
        err << "Informe a senha em TAVEX_CONTA_PASSWORD ou grave-a nas estações com --cfg.\n";
        return 1;
      }
      if (conta.senha.isEmpty())
        conta.senha = senhaAleatoria();
      // Checked only when the password will be written to the cfg file, and before the account is
      // created, so a password that cannot be stored creates nothing.
      if (parser.isSet(cfg))
        checkStorablePassword(conta.senha);
      criaContaEstacao(servidor, conta);
      err << "Conta \"" << conta.usuario << "\"@\"" << conta.origem << "\" pronta.\n";
      if (parser.isSet(cfg)) {
        const QString destino = parser.value(cfg);
        // The stations get the account just created, at the host from --cfg-servidor when it is
        // set, else from --host, with the same port.
        writeConnectionSettings(
            destino, parser.isSet(cfgServidor) ? parser.value(cfgServidor) : servidor.host,
            conta.usuario, conta.senha, QString::number(servidor.port));
        err << "Configuração das estações gravada em " << destino << '\n';
      }
      return 0;
    }
    // Refuse before creating anything: a database whose cfg.ini cannot be written helps no one.
    if (parser.isSet(writeCfg) || parser.isSet(cfg))
      checkStorablePassword(servidor.password);
    // --write-cfg returns here without contacting the server or creating anything.
    if (parser.isSet(writeCfg)) {
      gravaCfg(parser.value(writeCfg));
      err << "Configuração gravada em " << parser.value(writeCfg) << '\n';
      return 0;
    }
    const OrganizacaoCriacao organizacao{parser.value(nome), parser.value(cnpj)};
    const QString problemaOrg = problemaOrganizacao(organizacao);
    if (!problemaOrg.isEmpty()) {
      err << problemaOrg << '\n';
      return 1;
    }
    const QString admin = qEnvironmentVariable("TAVEX_ADMIN_PASSWORD");
    // The environment gives the password only once, so it is passed as both password and
    // confirmation and only the password rules apply.
    const QString problema = problemaSenhaAdministrador(admin, admin);
    if (!problema.isEmpty()) {
      err << problema << " (TAVEX_ADMIN_PASSWORD)\n";
      return 1;
    }
    criaBancoDeDados(servidor, admin, organizacao);
    // The keys are written only after the database exists.
    if (parser.isSet(cfg))
      gravaCfg(parser.value(cfg));
  } catch (const std::exception& e) {
    // Every failure of the jobs above, cfg writes included, is reported here with status 1.
    err << "Erro: " << mensagemFalhaCriacao(e, kCamposLinhaDeComando) << '\n';
    return 1;
  }
  err << "Base de Dados criada com sucesso!\n";
  return 0;
}

}  // namespace tavex
