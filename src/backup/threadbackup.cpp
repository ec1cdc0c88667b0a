/*
 * Backs up the database and the recordings folder into one archive and tells the operator how it
 * went. executaBackup holds a RecordingLock for the whole run and dumps the database with the
 * client program through geraDumpComAviso into the ExecucaoBackup folder. It then adds the dump
 * and each recording to an EscritorZip, writes the archive, reads it back with verificaArquivo and
 * sends one ok or erro message. A failed dump or an unreadable recording goes into
 * ResultadoBackup::falhas and the rest is still archived; any other exception ends the run with
 * one kExcecao message. TThreadBackup copies its arguments into a PedidoBackup, runs executaBackup
 * on its own thread as its own EventosBackup, and emits terminou last.
 */
#include "backup/threadbackup.h"

#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <memory>
#include <optional>

#include "backup/agenda.h"
#include "backup/definer.h"
#include "backup/execucaobackup.h"
#include "common/programfolder.h"
#include "common/recordinglock.h"

namespace tavex {

using namespace textos_backup;

// The start time to the second, as fourteen digits between the fixed prefix and ".tbk". Two runs
// that start within the same second get the same name, which nomeDumpLivre resolves inside one
// archive.
QString nomeDump(const QDateTime& inicio) {
  return QStringLiteral("tsbasebak") + inicio.toString(QStringLiteral("yyyyMMddHHmmss")) +
         QStringLiteral(".tbk");
}

namespace {

// The client's reason in the operator's words; the client's own text goes to the log.
QString motivoDoDump(const ResultadoProcesso& r, const ConexaoBanco& conexao,
                     const QString& programa) {
  // Only the program's file name goes to the log with the client's raw error text, not its full
  // path.
  if (!r.erros.isEmpty())
    qWarning().noquote() << QFileInfo(programa).fileName() << ":" << r.erros;
  // A reason derived from the client's error text for this connection wins when it is not empty.
  // Otherwise the process outcome picks the text, checked from the earliest failure: not started,
  // then interrupted, then the exit code.
  const QString motivo = motivoDoServidor(codigoDoCliente(r.erros), conexao);
  if (!motivo.isEmpty())
    return motivo;
  const QString nome = QFileInfo(programa).fileName();
  if (!r.iniciado)
    return QStringLiteral("o programa \"%1\" não pôde ser iniciado").arg(nome);
  if (!r.terminouNormalmente)
    return QStringLiteral("o programa \"%1\" foi interrompido").arg(nome);
  // Reached when the client ran and ended on its own yet the run was not a success, so the exit
  // code is the only reason left.
  return QStringLiteral("o programa \"%1\" terminou com o código %2").arg(nome).arg(r.codigoSaida);
}

// Dumps into destino + ".bruto" first and writes destino only through retiraDefinerArquivo, so
// destino never holds a half-written client output. On a failed or empty dump the raw file is
// removed and ErroBackup is thrown. When the DEFINER pass throws, avisoCorrecao decides: without
// it both files are removed and the exception is rethrown; with it the operator is warned and the
// raw dump is renamed to destino.
void geraDumpComAviso(const ConexaoBanco& conexao, const QString& programa, const QString& destino,
                      const std::function<void(qint64)>& tamanho,
                      const std::function<void(const std::exception&)>& avisoCorrecao,
                      const QString& pastaOpcoes) {
  const QString bruto = destino + QStringLiteral(".bruto");
  {
    // The block ends the ArquivoOpcoes object as soon as the client returns, before the output is
    // checked or rewritten.
    ArquivoOpcoes opcoes(conexao, pastaOpcoes);
    // --single-transaction: the tables are InnoDB, and stations keep writing during the exit
    // backup; the dump reads one snapshot instead of each table at its own moment.
    const QStringList argumentos = {opcoes.argumento(),
                                    QStringLiteral("--skip-comments"),
                                    QStringLiteral("-h") + conexao.host,
                                    QStringLiteral("--databases"),
                                    conexao.banco,
                                    QStringLiteral("-u") + conexao.usuario,
                                    QStringLiteral("--routines"),
                                    QStringLiteral("--single-transaction"),
                                    QStringLiteral("--skip-lock-tables"),
                                    QStringLiteral("--result-file=") + bruto};
    // The callback ignores the value it is given and reports the raw file's current size instead,
    // so progress means bytes dumped so far.
    const ResultadoProcesso r = executaAguardando({programa, argumentos, {}}, [&](qint64) {
      if (tamanho)
        tamanho(QFileInfo(bruto).size());
    });
    // The partial raw file is removed before throwing, so a failed dump leaves no file behind.
    if (!r.sucesso()) {
      QFile::remove(bruto);
      throw ErroBackup(QStringLiteral("A cópia dos dados do banco \"%1\" falhou: %2.")
                           .arg(conexao.banco, motivoDoDump(r, conexao, programa)));
    }
  }
  // A client can report success and still write nothing: a missing file, whose size reads as 0, or
  // an empty one is a failure too.
  if (QFileInfo(bruto).size() <= 0) {
    QFile::remove(bruto);
    throw ErroBackup(
        QStringLiteral("A cópia dos dados do banco \"%1\" saiu vazia.").arg(conexao.banco));
  }
  try {
    retiraDefinerArquivo(bruto, destino);
    QFile::remove(bruto);
  } catch (const std::exception& e) {
    if (!avisoCorrecao) {
      QFile::remove(bruto);
      QFile::remove(destino);
      throw;
    }
    // The dump as the client wrote it still restores where its definer accounts exist.
    avisoCorrecao(e);
    // Any partial output of the failed pass goes first, as QFile::rename refuses to overwrite an
    // existing file.
    QFile::remove(destino);
    if (!QFile::rename(bruto, destino))
      throw ErroBackup(QStringLiteral("Não foi possível gravar \"%1\".").arg(destino));
  }
}

// The dump's name, with "-2", "-3"… when the archive already holds a dump of the same second:
// a second backup within one second into the same archive keeps both dumps, the later one last.
QString nomeDumpLivre(const EscritorZip& zip, const QDateTime& inicio) {
  // chopped(4) drops ".tbk". When the archive already holds the base name and its "-2" variant,
  // the loop tries "-2.tbk", then "-3.tbk", and returns the first name the archive does not hold.
  const QString base = nomeDump(inicio);
  QString nome = base;
  for (int n = 2; zip.contem(nome); ++n)
    nome = base.chopped(4) + QStringLiteral("-%1.tbk").arg(n);
  return nome;
}

QString listaDeNomes(const QStringList& nomes) {
  // At most 20 names are quoted. With 23 names the text is the first 20, each in quotes and
  // comma-separated, then " e mais 3".
  constexpr int kMostrados = 20;
  QStringList citados;
  for (const QString& n : nomes.mid(0, kMostrados))
    citados << QLatin1Char('"') + n + QLatin1Char('"');
  QString texto = citados.join(QStringLiteral(", "));
  if (nomes.size() > kMostrados)
    texto += QStringLiteral(" e mais %1").arg(nomes.size() - kMostrados);
  return texto;
}

}  // namespace

// The empty avisoCorrecao makes a failed DEFINER pass throw here instead of falling back to the
// raw dump.
void geraDump(const ConexaoBanco& conexao, const QString& programaDump, const QString& destino,
              const std::function<void(qint64)>& tamanho, const QString& pastaOpcoes) {
  geraDumpComAviso(conexao, programaDump, destino, tamanho, {}, pastaOpcoes);
}

ResultadoBackup executaBackup(const PedidoBackup& pedido, EventosBackup& eventos,
                              const QDateTime& inicio) {
  ResultadoBackup resultado;
  // Asking for nothing is reported through ok, not erro, and sucesso stays false; the lock is not
  // taken.
  if (!pedido.dados && !pedido.anexos) {
    resultado.nadaSelecionado = true;
    eventos.ok(kNadaSelecionado);
    return resultado;
  }
  // The updater waits while this is held instead of ending the program mid-backup.
  const RecordingLock trava(LockedWork::Backup);
  try {
    const QFileInfo alvo(pedido.local);
    const QString pasta = alvo.absolutePath();
    // The archive's folder must exist before the writer opens anything inside it.
    criaPastaPrivada(pasta);
    // The program's own backup folder holds every user's row: its owner's only (a folder the
    // operator chose elsewhere keeps the mode it has).
    if (!pedido.pastaPrograma.isEmpty() && !instalacao(pedido.pastaPrograma).instalada() &&
        QDir::cleanPath(pasta) == QDir::cleanPath(backupFolderIn(pedido.pastaPrograma)))
      ::chmod(QFile::encodeName(pasta).constData(), 0700);
    QString programa;
    // The client program is looked up only when the dump was asked for. Not finding it ends the
    // run before any archive is opened, with sucesso false.
    if (pedido.dados) {
      programa = localizaDump(pedido.pastaPrograma);
      if (programa.isEmpty()) {
        eventos.erro(kDumpAusente);
        return resultado;
      }
    }
    // The plain dump holds every row: it waits in a private folder of this machine.
    ExecucaoBackup execucao;
    EscritorZip zip(alvo.absoluteFilePath(), pedido.senha);
    // Each partial file the writer reports is handed to execucao, which records it for this run.
    zip.setRegistroParcial([&](const QString& parcial) { execucao.registraParcial(parcial); });
    if (pedido.dados) {
      // The name is chosen against the archive's current members before the dump, so an earlier
      // dump of the same second stays beside the new one.
      const QString nome = nomeDumpLivre(zip, inicio);
      const QString caminho = execucao.arquivo(nome);
      try {
        // Progress goes out with total 0 while the dump runs. A failed DEFINER pass is reported as
        // erro, and the uncorrected dump still goes into the archive.
        geraDumpComAviso(
            pedido.conexao, programa, caminho, [&](qint64 n) { eventos.progresso(n, 0); },
            [&](const std::exception& e) { eventos.erro(kErroCorrecao + errorMessage(e)); },
            execucao.pasta());
        zip.adiciona(caminho, nome, true);
      } catch (const std::exception& e) {
        // The recordings chosen are still archived; the run is a failure.
        resultado.falhas << errorMessage(e);
      }
    }
    if (pedido.anexos) {
      const QDir anexos(pedido.pastaAnexos);
      // A missing recordings folder is a failure of the run, but the dump already added is still
      // written below.
      if (pedido.pastaAnexos.isEmpty() || !anexos.exists()) {
        resultado.falhas << QStringLiteral(
                                "A pasta dos arquivos de áudio \"%1\" não foi encontrada.")
                                .arg(pedido.pastaAnexos);
      } else {
        QStringList ilegiveis;
        // Only regular, non-hidden files directly in the folder are taken, in name order;
        // subfolders are not walked.
        for (const QFileInfo& arquivo : anexos.entryInfoList(QDir::Files, QDir::Name)) {
          // The archive is skipped when it lies inside the recordings folder, so it is never added
          // to itself.
          if (arquivo.absoluteFilePath() == alvo.absoluteFilePath())
            continue;
          try {
            if (zip.adiciona(arquivo.absoluteFilePath(), arquivo.fileName()) ==
                Inclusao::Substituida)
              resultado.substituidos << arquivo.fileName();
          } catch (const ErroBackup& e) {
            // Only ErroBackup is caught per file: that file is left out and the rest go on. Any
            // other exception reaches the outer handler.
            ilegiveis << e.message();
          }
        }
        if (!ilegiveis.isEmpty())
          resultado.falhas << QStringLiteral("Estes arquivos de áudio ficaram fora da cópia:\n") +
                                  ilegiveis.join(QLatin1Char('\n'));
      }
    }
    // Read before grava: progress maps the writer's fraction onto these bytes. For example, 0.25
    // of 400 MB new is reported as 100 MB of 400 MB.
    const qint64 total = zip.bytesNovos();
    QElapsedTimer relogio;
    relogio.start();
    // Writes the whole archive beside the old one and renames it over it (see EscritorZip):
    // dying before the rename leaves the old archive and a partial file this run recorded.
    zip.grava(
        [&](double fracao) { eventos.progresso(static_cast<qint64>(fracao * total), total); });
    resultado.segundosEscrita = relogio.nsecsElapsed() / 1e9;
    resultado.membros = zip.membros();
    // When nothing was written this run (no dump and every recording unchanged), there is nothing
    // to read back.
    if (!resultado.membros.empty()) {
      relogio.restart();
      verificaArquivo(alvo.absoluteFilePath(), pedido.senha, resultado.membros);
      resultado.segundosVerificacao = relogio.nsecsElapsed() / 1e9;
    }
    const QString onde =
        QStringLiteral("no arquivo \"%1\", dentro da pasta \"%2\"")
            .arg(alvo.fileName(), QDir::toNativeSeparators(pasta + QLatin1Char('/')));
    // Any entry in falhas makes the run a failure even when the archive was written. Whether
    // membros is empty decides if the message says nothing was saved.
    if (!resultado.falhas.isEmpty()) {
      const QString inicioTexto = resultado.membros.empty()
                                      ? QStringLiteral("A cópia de segurança não foi feita.")
                                      : QStringLiteral("A cópia de segurança foi gravada ") + onde +
                                            QStringLiteral(", mas está incompleta.");
      eventos.erro(inicioTexto + QStringLiteral("\n\n") +
                   resultado.falhas.join(QStringLiteral("\n\n")));
      return resultado;
    }
    resultado.sucesso = true;
    // silencioso holds back only the messages of success; failures were already reported above.
    if (pedido.silencioso)
      return resultado;
    if (resultado.membros.empty()) {
      eventos.ok(QStringLiteral("Não havia nada novo para copiar: os arquivos de áudio já estavam "
                                "no arquivo \"%1\", sem mudanças.")
                     .arg(alvo.fileName()));
      return resultado;
    }
    QString texto =
        QStringLiteral("A cópia de segurança foi terminada com sucesso, e foi gravada ") + onde;
    if (!resultado.substituidos.isEmpty())
      texto += QStringLiteral(
                   ".\n\nForam substituídos no arquivo, por terem mudado desde a cópia "
                   "anterior: ") +
               listaDeNomes(resultado.substituidos) + QLatin1Char('.');
    eventos.ok(texto);
  } catch (const std::exception& e) {
    resultado.sucesso = false;
    eventos.erro(kExcecao + errorMessage(e));
  }
  return resultado;
}

// inicio_ is taken here, so the dump's name carries the time the job was created, not the time
// run() starts.
TThreadBackup::TThreadBackup(bool pSilent, bool pEstrutura, bool pDados, bool pAnexos,
                             const QString& pLocal, const QString& pExePath,
                             const QString& pAnexosPath, const QSqlDatabase& pConnection,
                             const QString& senha, QObject* parent)
    : QThread(parent) {
  pedido_.silencioso = pSilent;
  pedido_.estrutura = pEstrutura;
  pedido_.dados = pDados;
  pedido_.anexos = pAnexos;
  pedido_.local = pLocal;
  pedido_.pastaPrograma = pExePath;
  pedido_.pastaAnexos = pAnexosPath;
  pedido_.conexao = ConexaoBanco::de(pConnection);
  pedido_.senha = senha;
  inicio_ = agoraBackup();
}

// Runs on the worker thread. Every erro, ok and progresso of executaBackup leaves as a signal, and
// terminou follows only after resultado_ is stored, so a slot on it can read resultado().
void TThreadBackup::run() {
  resultado_ = executaBackup(pedido_, *this, inicio_);
  emit terminou(resultado_.sucesso);
}

}  // namespace tavex
