#include "backup/threadbackup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "backup/agenda.h"
#include "backup/definer.h"

namespace tavex {

using namespace textos_backup;

QString nomeDump(const QDateTime& inicio) {
  return QStringLiteral("tsbasebak") + inicio.toString(QStringLiteral("yyyyMMddHHmmss")) +
         QStringLiteral(".tbk");
}

namespace {

void geraDumpComAviso(const ConexaoBanco& conexao, const QString& programa, const QString& destino,
                      const std::function<void(qint64)>& tamanho,
                      const std::function<void(const std::exception&)>& avisoCorrecao) {
  const QString bruto = destino + QStringLiteral(".bruto");
  {
    ArquivoOpcoes opcoes(conexao);
    const QStringList argumentos = {opcoes.argumento(),
                                    QStringLiteral("--skip-comments"),
                                    QStringLiteral("-h") + conexao.host,
                                    QStringLiteral("--databases"),
                                    conexao.banco,
                                    QStringLiteral("-u") + conexao.usuario,
                                    QStringLiteral("--routines"),
                                    QStringLiteral("--skip-lock-tables"),
                                    QStringLiteral("--result-file=") + bruto};
    const ResultadoProcesso r = executaAguardando({programa, argumentos, {}}, [&](qint64) {
      if (tamanho)
        tamanho(QFileInfo(bruto).size());
    });
    if (!r.sucesso()) {
      QFile::remove(bruto);
      throw ErroBackup(QStringLiteral("A cópia dos dados do banco \"%1\" falhou: %2")
                           .arg(conexao.banco, r.descricao(QFileInfo(programa).fileName())));
    }
  }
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
    QFile::remove(destino);
    if (!QFile::rename(bruto, destino))
      throw ErroBackup(QStringLiteral("Não foi possível gravar \"%1\".").arg(destino));
  }
}

}  // namespace

void geraDump(const ConexaoBanco& conexao, const QString& programaDump, const QString& destino,
              const std::function<void(qint64)>& tamanho) {
  geraDumpComAviso(conexao, programaDump, destino, tamanho, {});
}

ResultadoBackup executaBackup(const PedidoBackup& pedido, EventosBackup& eventos,
                              const QDateTime& inicio) {
  ResultadoBackup resultado;
  try {
    if (!pedido.dados && !pedido.anexos) {
      eventos.ok(kNadaSelecionado);
      return resultado;
    }
    const QFileInfo alvo(pedido.local);
    const QString pasta = alvo.absolutePath();
    if (!QDir().mkpath(pasta))
      throw ErroBackup(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(pasta));
    std::optional<EscritorZip> zip;
    zip.emplace(alvo.absoluteFilePath(), pedido.senha);
    // The plain dump holds every row: it waits in a folder only this user can read.
    std::unique_ptr<QTemporaryDir> temporaria;
    if (pedido.dados) {
      const QString programa = localizaDump(pedido.pastaPrograma);
      if (programa.isEmpty()) {
        eventos.erro(kDumpAusente);
        return resultado;
      }
      temporaria = std::make_unique<QTemporaryDir>(pasta + QStringLiteral("/.tavex-backup-XXXXXX"));
      if (!temporaria->isValid())
        throw ErroBackup(QStringLiteral("Não foi possível criar uma pasta temporária em \"%1\": %2")
                             .arg(pasta, temporaria->errorString()));
      const QString nome = nomeDump(inicio);
      const QString caminho = temporaria->filePath(nome);
      geraDumpComAviso(
          pedido.conexao, programa, caminho, [&](qint64 n) { eventos.progresso(n, 0); },
          [&](const std::exception& e) {
            eventos.erro(kErroCorrecao + errorKind(e) + QStringLiteral(": ") + errorMessage(e));
          });
      zip->adiciona(caminho, nome, true);
    }
    if (pedido.anexos) {
      const QDir anexos(pedido.pastaAnexos);
      if (pedido.pastaAnexos.isEmpty() || !anexos.exists())
        throw ErroBackup(QStringLiteral("A pasta dos arquivos de áudio \"%1\" não foi encontrada.")
                             .arg(pedido.pastaAnexos));
      for (const QFileInfo& arquivo : anexos.entryInfoList(QDir::Files, QDir::Name)) {
        if (arquivo.absoluteFilePath() == alvo.absoluteFilePath())
          continue;
        zip->adiciona(arquivo.absoluteFilePath(), arquivo.fileName());
      }
    }
    const qint64 total = zip->bytesNovos();
    QElapsedTimer relogio;
    relogio.start();
    zip->grava(
        [&](double fracao) { eventos.progresso(static_cast<qint64>(fracao * total), total); });
    resultado.segundosEscrita = relogio.nsecsElapsed() / 1e9;
    resultado.membros = zip->membros();
    zip.reset();
    if (!resultado.membros.empty()) {
      relogio.restart();
      verificaArquivo(alvo.absoluteFilePath(), pedido.senha, resultado.membros);
      resultado.segundosVerificacao = relogio.nsecsElapsed() / 1e9;
    }
    temporaria.reset();
    resultado.sucesso = true;
    if (pedido.silencioso)
      return resultado;
    if (resultado.membros.empty()) {
      eventos.ok(QStringLiteral("Não havia nada novo para copiar: os arquivos de áudio já estavam "
                                "no arquivo \"%1\".")
                     .arg(alvo.fileName()));
      return resultado;
    }
    eventos.ok(QStringLiteral("A cópia de segurança foi terminada com sucesso, e foi gravada no "
                              "arquivo \"%1\", dentro da pasta \"%2\"")
                   .arg(alvo.fileName(), pasta + QLatin1Char('/')));
  } catch (const std::exception& e) {
    resultado.sucesso = false;
    eventos.erro(kExcecao + errorKind(e) + QStringLiteral(" - ") + errorMessage(e));
  }
  return resultado;
}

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

void TThreadBackup::run() {
  resultado_ = executaBackup(pedido_, *this, inicio_);
  emit terminou(resultado_.sucesso);
}

}  // namespace tavex
