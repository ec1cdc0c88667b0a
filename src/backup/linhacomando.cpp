/*
 * Runs a backup or a restore from the command line, without windows. executaLinhaDeComando checks
 * the arguments, creates the application object and swaps the dialog handler for one that writes
 * to the terminal. It then connects with the cfg.ini settings, applies the pending schema steps,
 * clears leftovers of a killed restore, and hands the connection to backup or restaura. The
 * terminal classes turn questions, messages and progress into lines on stdout and stderr. The
 * result is the exit status: 0 on success, 1 on any failure, 2 on wrong usage.
 */
#include "backup/linhacomando.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QtDebug>
#include <cstdio>

#include "backup/agenda.h"
#include "backup/execucaobackup.h"
#include "backup/restauracao.h"
#include "backup/threadbackup.h"
#include "common/cfgini.h"
#include "common/programfolder.h"
#include "common/recordinglock.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/helpers.h"
#include "core/schema.h"

namespace tavex {
namespace {

// The line break is added and each line is flushed at once, so it appears as it happens even when
// the output goes to a file or a pipe, where the C library would otherwise hold it in a buffer.
void escreve(FILE* destino, const QString& texto) {
  const QByteArray bytes = (texto + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), destino);
  std::fflush(destino);
}
void informa(const QString& texto) {
  escreve(stdout, texto);
}
void falha(const QString& texto) {
  escreve(stderr, texto);
}

// Progress in steps of a tenth, so a journal gets a few lines and not thousands.
class ProgressoTerminal : public Progress {
 public:
  ProgressoTerminal(QString texto, qint64 maximo) : texto_(std::move(texto)), maximo_(maximo) {
    informa(texto_);
  }
  void setValue(qint64 valor) override {
    if (maximo_ <= 0)
      return;
    // Example: valor 37 of maximo 100 gives decimo 3, printed once as "30%". ultimo_ starts at 0,
    // so no "0%" line follows the opening one. A maximo of 0 or less prints nothing beyond the
    // opening line.
    const int decimo = static_cast<int>(valor * 10 / maximo_);
    if (decimo > ultimo_) {
      ultimo_ = decimo;
      informa(QStringLiteral("%1 %2%").arg(texto_).arg(decimo * 10));
    }
  }
  void setText(const QString&) override {}

 private:
  QString texto_;
  qint64 maximo_;
  int ultimo_ = 0;
};

// Nobody answers on a terminal: questions are answered No (nothing is destroyed on a question
// nobody read), messages are printed.
class DialogosTerminal : public Dialogs {
 public:
  bool ask(const QString& texto) override {
    informa(texto + QStringLiteral(" Não (sem ninguém para responder)."));
    return false;
  }
  void inform(const QString& texto) override { informa(texto); }
  void warn(const QString& texto) override { falha(texto); }
  void error(const QString& texto) override { falha(texto); }
  QString openFile(const FileRequest&) override { return {}; }
  QString saveFile(const FileRequest&) override { return {}; }
  std::unique_ptr<Progress> progress(const QString& texto, qint64 maximo) override {
    return std::make_unique<ProgressoTerminal>(texto, maximo);
  }
};

class EventosTerminal : public EventosBackup {
 public:
  void erro(const QString& texto) override { falha(texto); }
  void ok(const QString& texto) override { informa(texto); }
  void progresso(qint64 feito, qint64 total) override {
    // A total of 0 or less means the size is not known yet (the database is still being copied).
    // copiando_ makes that line appear once however often this is called.
    if (total <= 0) {
      if (!copiando_)
        informa(QStringLiteral("Copiando o banco de dados..."));
      copiando_ = true;
      return;
    }
    // ultimo_ starts at -1, so the first call with a known total prints even at 0 bytes done.
    // Example: 0 of 500 MB gives decimo 0, which is above -1.
    const int decimo = static_cast<int>(feito * 10 / total);
    if (decimo > ultimo_) {
      ultimo_ = decimo;
      informa(QStringLiteral("Gravando o arquivo: %1 de %2")
                  .arg(tamanhoLegivel(feito), tamanhoLegivel(total)));
    }
  }

 private:
  bool copiando_ = false;
  int ultimo_ = -1;
};

// The parts to back up come from the settings stored in the database, not from the arguments; only
// the destination comes from the command line. The password is read from cfg.ini, and the
// attachments folder is FPastaSom.
int backup(const QSqlDatabase& con, const QString& arquivo) {
  const ConfiguracaoBackup c = leConfiguracaoBackup(con);
  PedidoBackup p;
  p.estrutura = c.estrutura;
  p.dados = c.dados;
  p.anexos = c.audio;
  p.local = arquivo;
  p.pastaPrograma = withTrailingSeparator(programFolder());
  p.pastaAnexos = FPastaSom;
  p.conexao = ConexaoBanco::de(con);
  p.senha = readBackupPassword(cfgIniPath());
  informa(
      QStringLiteral("Cópia de segurança em \"%1\" (banco de dados: %2; arquivos de áudio: %3).")
          .arg(arquivo, p.dados ? QStringLiteral("sim") : QStringLiteral("não"),
               p.anexos ? QStringLiteral("sim, da pasta \"%1\"").arg(p.pastaAnexos)
                        : QStringLiteral("não")));
  EventosTerminal eventos;
  return executaBackup(p, eventos, agoraBackup()).sucesso ? 0 : 1;
}

int restaura(QSqlDatabase& con, const QString& arquivo) {
  using namespace textos_restauracao;
  // A missing file is reported before the recording lock is taken and before the restore opens
  // anything.
  if (!QFileInfo(arquivo).isFile()) {
    falha(QStringLiteral("O arquivo \"%1\" não foi encontrado.").arg(arquivo));
    return 1;
  }
  // The updater waits for this as it does for the restore of the window.
  const RecordingLock trava(LockedWork::Restore);
  Restauracao restauracao(con, programFolder(), readBackupPassword(cfgIniPath()));
  // The next key starts above every recording in the folder, as after a restore by the window.
  restauracao.pastaGravacoes = FPastaSom;
  QString etapaAnterior;
  // The counts are ignored and a stage is printed only when its text changes, so a long load gives
  // one line per stage rather than one per block.
  restauracao.progresso = [&](const QString& etapa, qint64, qint64) {
    if (etapa != etapaAnterior)
      informa(etapa);
    etapaAnterior = etapa;
  };
  try {
    const ResultadoRestauracao r = restauracao.executa(arquivo, agoraBackup());
    // Every end other than Restaurado returns 1, and so do an exception and any value not listed.
    switch (r.fim) {
      case ResultadoRestauracao::Fim::Restaurado:
        informa(r.mensagem.isEmpty() ? kSucesso : r.mensagem);
        return 0;
      case ResultadoRestauracao::Fim::SemDump:
        falha(QStringLiteral("O arquivo \"%1\" não contém uma cópia do banco de dados: nada foi "
                             "restaurado.")
                  .arg(arquivo));
        return 1;
      case ResultadoRestauracao::Fim::Aviso:
        falha(r.mensagem);
        return 1;
    }
  } catch (const std::exception& e) {
    falha(kErro + errorMessage(e));
  }
  return 1;
}

}  // namespace

std::optional<int> executaLinhaDeComando(int argc, char** argv) {
  // A missing or unknown first argument returns nothing, so the caller starts the windows. The
  // QCoreApplication is created only once it is certain that this is a command-line run.
  if (argc < 2)
    return std::nullopt;
  const QString opcao = QString::fromLocal8Bit(argv[1]);
  const bool ehBackup = opcao == QLatin1String("--backup");
  if (!ehBackup && opcao != QLatin1String("--restore"))
    return std::nullopt;
  QCoreApplication app(argc, argv);
  // Exactly one non-empty file argument is accepted: "--backup" alone, or with extra arguments,
  // prints the usage and returns 2.
  if (argc != 3 || QString::fromLocal8Bit(argv[2]).isEmpty()) {
    falha(QStringLiteral("Uso: %1 --backup ARQUIVO.zip\n     %1 --restore ARQUIVO.zip")
              .arg(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()));
    return 2;
  }
  // A relative path is resolved against the current working directory, so every message names the
  // full path.
  const QString arquivo = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
  DialogosTerminal dialogos;
  // The previous handler is put back only after the inner block ends, so the TdmDados and the
  // other objects in it are destroyed while the terminal dialogs are still active.
  Dialogs* anteriores = setDialogs(&dialogos);
  int codigo = 1;
  {
    removeSobrasDoBackup(programFolder());
    TdmDados dados;
    const ConnectionSettings cfg = readConnectionSettings(cfgIniPath());
    if (!dados.conectar(cfg)) {
      // The raw driver error goes to the debug log and a Portuguese reason goes to stderr.
      // Example: code 1045 names the user refused by "host:port"; code 0 gives an empty reason,
      // replaced by "did not respond".
      const DatabaseError erro(dados.con.lastError());
      qWarning().noquote() << erro.message();
      ConexaoBanco conexao;
      conexao.host = cfg.host;
      conexao.porta = cfg.port;
      conexao.usuario = cfg.user;
      conexao.banco = databaseName();
      QString motivo = motivoDoServidor(erro.code(), conexao);
      if (motivo.isEmpty())
        motivo = QStringLiteral("o servidor \"%1:%2\" não respondeu").arg(cfg.host).arg(cfg.port);
      falha(QStringLiteral("Não foi possível estabelecer uma conexão com o servidor: %1.")
                .arg(motivo));
    } else {
      try {
        QSqlQuery consulta(dados.con);
        SchemaUpgrade atualizacao(dados.con);
        // A DatabaseError thrown by the upgrade steps, by the data loading or by the work itself
        // ends in the catch below, with exit status 1.
        atualizacao.update2_0_0(consulta);
        atualizacao.processaUpdates();
        carregaDadosCliente(dados.con);
        // What a restore killed half-way left, as a start of the program clears it.
        limpaRestosDeRestauracao(dados.con, programFolder());
        codigo = ehBackup ? backup(dados.con, arquivo) : restaura(dados.con, arquivo);
      } catch (const DatabaseError& e) {
        qWarning().noquote() << e.message();
        // The reason names the server the open connection actually uses, read from dados.con
        // rather than from cfg.ini.
        QString motivo = motivoDoServidor(e.code(), ConexaoBanco::de(dados.con));
        if (motivo.isEmpty())
          motivo = QStringLiteral("o servidor recusou a operação");
        falha(QStringLiteral("A operação foi interrompida: %1.").arg(motivo));
        codigo = 1;
      } catch (const std::exception& e) {
        falha(errorMessage(e));
        codigo = 1;
      }
    }
  }
  setDialogs(anteriores);
  return codigo;
}

}  // namespace tavex
