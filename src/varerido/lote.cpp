#include "varerido/lote.h"

#include <QCommandLineParser>
#include <QTextStream>

#include "common/cfgini.h"
#include "core/errors.h"
#include "varerido/criacao.h"

namespace tavex {

bool isCommandLineUse(const QStringList& arguments) {
  return arguments.contains(QStringLiteral("--batch")) ||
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
  parser.addOptions({batch, writeCfg, cfg, host, port, user, nome, cnpj});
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
  const int portNumber = parser.value(port).toInt(&portOk);
  if (!portOk || portNumber <= 0 || portNumber > 65535) {
    err << "Porta inválida: " << parser.value(port) << '\n';
    return 1;
  }
  const ServidorCriacao servidor{parser.value(host), portNumber, parser.value(user),
                                 qEnvironmentVariable("TAVEX_DB_PASSWORD")};
  auto gravaCfg = [&](const QString& file) {
    writeConnectionSettings(file, servidor.host, servidor.user, servidor.password,
                            QString::number(servidor.port));
  };

  try {
    // Refuse before creating anything: a database whose cfg.ini cannot be written helps no one.
    if (parser.isSet(writeCfg) || parser.isSet(cfg))
      checkStorablePassword(servidor.password);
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
    const QString problema = problemaSenhaAdministrador(admin, admin);
    if (!problema.isEmpty()) {
      err << problema << " (TAVEX_ADMIN_PASSWORD)\n";
      return 1;
    }
    criaBancoDeDados(servidor, admin, organizacao);
    if (parser.isSet(cfg))
      gravaCfg(parser.value(cfg));
  } catch (const std::exception& e) {
    err << "Erro: " << errorMessage(e) << '\n';
    return 1;
  }
  err << "Base de Dados criada com sucesso!\n";
  return 0;
}

}  // namespace tavex
