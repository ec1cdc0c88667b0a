#include "core/arquivosata.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/escritaatomica.h"
#include "common/filedigest.h"
#include "common/textosistema.h"
#include "core/data/dataset.h"
#include "core/database.h"
#include "core/helpers.h"
#include "core/marcas.h"

namespace tavex {

namespace {

Resultado falha(ResultadoArquivo codigo, const QString& mensagem) {
  return {codigo, mensagem};
}

QString nativo(const QString& caminho) {
  return QDir::toNativeSeparators(caminho);
}

}  // namespace

QString nomeArquivoGravacao(qint64 ataId) {
  return QString::number(ataId) + QStringLiteral(".mp3");
}

QString nomeArquivoImportado(qint64 ataId, const QString& origem) {
  const QString sufixo = QFileInfo(origem).suffix();
  return QString::number(ataId) + (sufixo.isEmpty() ? QString() : QLatin1Char('.') + sufixo);
}

QString formatoArquivo(const QString& nome) {
  return QFileInfo(nome).suffix().left(3).toUpper();
}

bool mesmoArquivo(const QString& a, const QString& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
      ::stat(QFile::encodeName(b).constData(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

ArquivosAta::ArquivosAta(QString pastaSom, SondaDuracao duracao)
    : pastaSom_(std::move(pastaSom)), duracao_(std::move(duracao)) {}

CaminhoArquivo ArquivosAta::caminho(const QString& nomeArquivo) const {
  return caminhoNaPasta(pastaSom_, nomeArquivo);
}

Arquivamento ArquivosAta::mede(const QString& nomeArquivo, bool importado, const QString& qualidade,
                               const Progresso& digest) const {
  Arquivamento r;
  const CaminhoArquivo arquivo = caminho(nomeArquivo);
  if (!arquivo.aceito()) {
    r.codigo = ResultadoArquivo::NomeInvalido;
    r.mensagem = arquivo.recusa;
    return r;
  }
  if (!QFileInfo(arquivo.caminho).isFile()) {
    r.codigo = ResultadoArquivo::NaoEncontrado;
    r.mensagem = QStringLiteral("O arquivo \"%1\" não foi encontrado; a ata não foi alterada.")
                     .arg(nativo(arquivo.caminho));
    return r;
  }
  return medeArquivo(arquivo.caminho, nomeArquivo, importado, qualidade, digest);
}

Arquivamento ArquivosAta::medeArquivo(const QString& arquivo, const QString& nomeArquivo,
                                      bool importado, const QString& qualidade,
                                      const Progresso& digest) const {
  Arquivamento r;
  ColunasAudio& c = r.colunas;
  c.nomeArquivo = nomeArquivo;
  c.tamanho = fileSize(arquivo);
  c.qualidade = importado ? QString() : qualidade;
  c.formato = formatoArquivo(nomeArquivo);
  // A length that cannot be read is no reason to leave the file out of the record.
  c.tempo = duracao_ ? duracao_(arquivo).value_or(0) : 0;
  try {
    const std::optional<QString> soma = md5(arquivo, digest);
    if (!soma) {
      r.codigo = ResultadoArquivo::Interrompido;
      r.mensagem = QStringLiteral(
          "O cálculo do código de integridade foi interrompido; a ata "
          "não foi alterada.");
      return r;
    }
    c.md5 = *soma;
  } catch (const FileDigestError& e) {
    r.codigo = ResultadoArquivo::FalhaDisco;
    r.mensagem = e.message();
    return r;
  }
  c.dataMd5 = QDate::currentDate();
  c.importado = importado ? 1 : 0;
  return r;
}

Arquivamento ArquivosAta::importa(Dataset& atas, const QString& origem, const Progresso& copia,
                                  const Progresso& digest) const {
  Arquivamento r;
  if (!QFileInfo(origem).isFile()) {
    r.codigo = ResultadoArquivo::NaoEncontrado;
    r.mensagem = QStringLiteral("O arquivo \"%1\" não existe.").arg(nativo(origem));
    return r;
  }
  const qint64 ataId = atas.value(QStringLiteral("ATA_ID")).toLongLong();
  const QString anterior = atas.value(QStringLiteral("NOMEARQUIVO")).toString();
  const QString nome = nomeArquivoImportado(ataId, origem);
  const CaminhoArquivo destino = caminho(nome);
  if (!destino.aceito()) {
    r.codigo = ResultadoArquivo::NomeInvalido;
    r.mensagem = destino.recusa;
    return r;
  }
  const ColunasAudio antes = colunasDe(atas);

  // 1. The copy, under a hidden temporary name beside its final one: the record's file is
  // untouched. Dying here leaves that hidden file, which the next start clears.
  std::unique_ptr<EscritaAtomica> escrita;
  try {
    escrita = std::make_unique<EscritaAtomica>(destino.caminho, 0644);
    if (!copiaPara(origem, *escrita, copia)) {
      r.codigo = ResultadoArquivo::Interrompido;
      r.mensagem = QStringLiteral("A importação foi interrompida; a ata não foi alterada.");
      return r;
    }
  } catch (const Error& e) {
    r.codigo = ResultadoArquivo::FalhaDisco;
    r.mensagem =
        QStringLiteral("O arquivo não foi importado e a ata não foi alterada.\n") + e.message();
    return r;
  }
  // Something that is no file under the name (a folder) would refuse the switch after the post.
  const QFileInfo ocupado(destino.caminho);
  if (ocupado.exists() && !ocupado.isFile()) {
    r.codigo = ResultadoArquivo::FalhaDisco;
    r.mensagem = QStringLiteral(
                     "O arquivo não foi importado e a ata não foi alterada.\nNa pasta de "
                     "gravações, \"%1\" não é um arquivo e não pode ser substituído.")
                     .arg(nativo(destino.caminho));
    return r;
  }
  // 2. Measured where it lies, under the name it will take.
  r = medeArquivo(escrita->temporario(), nome, true, QString(), digest);
  if (!r.feito())
    return r;

  // 3. The record. A refusal leaves the record as stored and the earlier file in place; the
  // copy goes with `escrita`. Dying after this post and before the rename below leaves the
  // record describing the new file while its name still holds the earlier one (the integrity
  // check shows "Alterado"), and the complete copy under its hidden name until the next start
  // clears it; the operator's own file is still where it was chosen, to import again.
  try {
    grava(atas, r.colunas);
  } catch (...) {
    if (atas.editing())
      atas.cancel();
    throw;
  }

  // 4. The switch: the copy takes the record's name in one rename. Dying here leaves the
  // earlier file or the new one under the name, never a mixture.
  try {
    escrita->conclui();
  } catch (const Error& e) {
    // The record names a file that did not arrive: it goes back to what it described.
    QString volta;
    try {
      grava(atas, antes);
    } catch (const std::exception& erro) {
      if (atas.editing())
        atas.cancel();
      volta = QStringLiteral("\nA ata também não pôde voltar aos dados do arquivo anterior: ") +
              errorMessage(erro);
    }
    r.codigo = ResultadoArquivo::FalhaDisco;
    r.mensagem = (volta.isEmpty() ? QStringLiteral("O arquivo não foi importado; a ata voltou a "
                                                   "descrever o arquivo anterior.\n")
                                  : QStringLiteral("O arquivo não foi importado.\n")) +
                 e.message() + volta;
    return r;
  }

  // 5. Last, the earlier file of another name ("57.wav" replaced by "57.mp3"). Dying here
  // leaves it beside the new one, named by no record.
  const Resultado removido = removeAnterior(anterior, nome);
  if (!removido.feito()) {
    r.codigo = removido.codigo;
    r.mensagem = removido.mensagem;
  }
  return r;
}

Resultado ArquivosAta::removeAnterior(const QString& anterior, const QString& novo) const {
  if (anterior.isEmpty() || anterior == novo)
    return {};
  const CaminhoArquivo antigo = caminho(anterior);
  if (!antigo.aceito())
    return falha(ResultadoArquivo::NomeInvalido, antigo.recusa);
  const CaminhoArquivo atual = caminho(novo);
  if (!atual.aceito())
    return falha(ResultadoArquivo::NomeInvalido, atual.recusa);
  // Compared as files, not as names: on a case-insensitive folder (a share, vfat) the earlier
  // name may be the file just filed.
  if (!QFileInfo::exists(atual.caminho) || mesmoArquivo(antigo.caminho, atual.caminho))
    return {};
  QFile arquivo(antigo.caminho);
  if (arquivo.exists() && !arquivo.remove())
    return falha(ResultadoArquivo::FalhaDisco,
                 QStringLiteral("O arquivo anterior \"%1\" não pôde ser apagado: %2")
                     .arg(nativo(antigo.caminho), arquivo.errorString()));
  return {};
}

Resultado ArquivosAta::apaga(const QString& nomeArquivo) const {
  const CaminhoArquivo alvo = caminho(nomeArquivo);
  if (!alvo.aceito())
    return falha(ResultadoArquivo::NomeInvalido, alvo.recusa);
  QFile arquivo(alvo.caminho);
  // A file that is already gone is no reason to keep naming it; one that stays is.
  if (arquivo.exists() && !arquivo.remove())
    return falha(ResultadoArquivo::FalhaDisco,
                 QStringLiteral("O arquivo \"%1\" não pôde ser apagado: %2")
                     .arg(nativo(alvo.caminho), arquivo.errorString()));
  return {};
}

Resultado ArquivosAta::apagaDaAta(Dataset& atas) const {
  const QString nome = atas.value(QStringLiteral("NOMEARQUIVO")).toString();
  const CaminhoArquivo alvo = caminho(nome);
  // A name that leaves the folder names no file of the record's: nothing is touched.
  if (!nome.isEmpty() && !alvo.aceito())
    return falha(ResultadoArquivo::NomeInvalido, alvo.recusa);
  // The record first: a post the server refuses leaves the record and its file as they were.
  try {
    limpa(atas);
  } catch (...) {
    if (atas.editing())
      atas.cancel();
    throw;
  }
  // The record no longer names the file. Dying here leaves the file in the folder, named by no
  // record: a recording's name is offered again for filing, nothing is lost.
  if (nome.isEmpty())
    return {};
  return apaga(nome);
}

Resultado ArquivosAta::exporta(const QString& nomeArquivo, const QString& destino,
                               const Progresso& progresso) const {
  const CaminhoArquivo origem = caminho(nomeArquivo);
  if (!origem.aceito())
    return falha(ResultadoArquivo::NomeInvalido, origem.recusa);
  if (!QFileInfo(origem.caminho).isFile())
    return falha(ResultadoArquivo::NaoEncontrado,
                 QStringLiteral("O arquivo não foi exportado.\nO arquivo \"%1\" não foi "
                                "encontrado.")
                     .arg(nativo(origem.caminho)));
  const QFileInfo alvo(destino);
  if (mesmoArquivo(origem.caminho, destino) ||
      alvo.canonicalFilePath() == QFileInfo(origem.caminho).canonicalFilePath())
    return falha(ResultadoArquivo::MesmoArquivo,
                 QStringLiteral("O arquivo não foi exportado: o destino escolhido é o próprio "
                                "arquivo de som da ata. Escolha outro nome ou outra pasta."));
  const QString pasta = alvo.absolutePath();
  if (!QDir().mkpath(pasta))
    return falha(ResultadoArquivo::FalhaDisco,
                 QStringLiteral("O arquivo não foi exportado.\nNão foi possível criar a pasta "
                                "\"%1\".")
                     .arg(nativo(pasta)));
  try {
    copiaArquivo(origem.caminho, destino, [&](qint64 feito, qint64 total) {
      if (progresso)
        progresso(feito, total);
    });
  } catch (const Error& e) {
    return falha(ResultadoArquivo::FalhaDisco,
                 QStringLiteral("O arquivo não foi exportado.\n") + e.message());
  }
  return {};
}

bool ArquivosAta::sendoGravado(const QString& nomeArquivo) const {
  const CaminhoArquivo arquivo = caminho(nomeArquivo);
  if (!arquivo.aceito())
    return false;
  const QFileInfo info(arquivo.caminho);
  if (!info.isFile())
    return false;
  // A time ahead of ours (another station's clock) counts as recent too.
  const qint64 idade = info.lastModified().secsTo(QDateTime::currentDateTime());
  return idade < kSegundosSemEscrita;
}

std::optional<ArquivosAta::Avulsa> ArquivosAta::gravacaoAvulsa(
    qint64 ataId, const GravacoesEmAndamento* emAndamento) const {
  const QString nome = nomeArquivoGravacao(ataId);
  const CaminhoArquivo arquivo = caminho(nome);
  if (!arquivo.aceito())
    return std::nullopt;
  const QFileInfo info(arquivo.caminho);
  const qint64 tamanho = info.isFile() ? info.size() : 0;
  if (tamanho <= 0 || sendoGravado(nome))
    return std::nullopt;
  if (emAndamento && emAndamento->estacao(ataId))
    return std::nullopt;
  return Avulsa{nome, tamanho, info.lastModified()};
}

// ---- recordings under way ----

std::optional<qint64> ataDaGravacao(const QString& nome) {
  static const QRegularExpression kGravacao(QStringLiteral("^([0-9]{1,18})\\.mp3$"));
  const QRegularExpressionMatch m = kGravacao.match(nome);
  if (!m.hasMatch())
    return std::nullopt;
  return m.captured(1).toLongLong();
}

GravacoesEmAndamento::GravacoesEmAndamento(QSqlDatabase db) : db_(std::move(db)) {}

QString GravacoesEmAndamento::estaEstacao() {
  return QSysInfo::machineHostName() + QLatin1Char(':') +
         QString::number(QCoreApplication::applicationPid());
}

std::optional<QString> GravacoesEmAndamento::estacao(qint64 ataId) const {
  QSqlQuery q(db_);
  // Both times are the server's: no station's clock takes part.
  prepareOrThrow(q, QStringLiteral("select estacao from gravacao_em_andamento where ATA_ID = :id "
                                   "and estacao <> :eu and visto_em >= NOW() - interval %1 "
                                   "second order by visto_em desc limit 1")
                        .arg(kSegundosSemCarimbo));
  q.bindValue(QStringLiteral(":id"), ataId);
  q.bindValue(QStringLiteral(":eu"), estaEstacao());
  execOrThrow(q);
  if (!q.next())
    return std::nullopt;
  return q.value(0).toString();
}

QString GravacoesEmAndamento::gravandoEmOutraEstacao(const QStringList& nomes) const {
  for (const QString& nome : nomes) {
    const std::optional<qint64> ata = ataDaGravacao(nome);
    if (!ata || !estacao(*ata))
      continue;
    return QStringLiteral(
               "O arquivo \"%1\" está sendo gravado em outra estação. Aguarde o fim da gravação "
               "e tente de novo.")
        .arg(nome);
  }
  return {};
}

struct CarimboGravacao::Estado {
  std::mutex mutex;
  std::condition_variable sinal;
  bool parar = false;
  bool carimbou = false;
  std::thread thread;
};

CarimboGravacao::CarimboGravacao(const QString& modelo, qint64 ataId)
    : estado_(std::make_shared<Estado>()) {
  static std::atomic<int> serie{0};
  const QString nome = QStringLiteral("tavex_carimbo_%1").arg(++serie);
  const QString eu = GravacoesEmAndamento::estaEstacao();
  estado_->thread = std::thread([e = estado_, modelo, nome, eu, ataId] {
    {
      QSqlDatabase db = QSqlDatabase::cloneDatabase(modelo, nome);
      // Short waits: the end of the recording waits for this thread's last statement.
      db.setConnectOptions(
          QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_READ_TIMEOUT=10;"
                         "MYSQL_OPT_WRITE_TIMEOUT=10"));
      bool primeiro = true;
      std::unique_lock trava(e->mutex);
      while (!e->parar) {
        trava.unlock();
        bool ok = false;
        try {
          if (db.isOpen() || db.open()) {
            QSqlQuery q(db);
            // The first stamp of this recording starts its row anew (a row a crash left).
            prepareOrThrow(
                q, primeiro ? QStringLiteral("insert into gravacao_em_andamento (ATA_ID, "
                                             "estacao, inicio, visto_em) values (:id, :eu, "
                                             "NOW(), NOW()) on duplicate key update inicio = "
                                             "NOW(), visto_em = NOW()")
                            : QStringLiteral("insert into gravacao_em_andamento (ATA_ID, "
                                             "estacao, inicio, visto_em) values (:id, :eu, "
                                             "NOW(), NOW()) on duplicate key update visto_em = "
                                             "NOW()"));
            q.bindValue(QStringLiteral(":id"), ataId);
            q.bindValue(QStringLiteral(":eu"), eu);
            execOrThrow(q);
            ok = true;
            primeiro = false;
          }
        } catch (const std::exception&) {
          // Tried again at the next tick; a lost connection is opened anew.
          db.close();
        }
        trava.lock();
        if (ok && !e->carimbou) {
          e->carimbou = true;
          e->sinal.notify_all();
        }
        e->sinal.wait_for(trava, std::chrono::seconds(GravacoesEmAndamento::kSegundosEntreCarimbos),
                          [&] { return e->parar; });
      }
      trava.unlock();
      // The recording is over: others may use the file at once.
      try {
        if (db.isOpen() || db.open()) {
          QSqlQuery q(db);
          prepareOrThrow(q, QStringLiteral("delete from gravacao_em_andamento where ATA_ID = :id "
                                           "and estacao = :eu"));
          q.bindValue(QStringLiteral(":id"), ataId);
          q.bindValue(QStringLiteral(":eu"), eu);
          execOrThrow(q);
        }
      } catch (const std::exception&) {
        // Left to grow old: after kSegundosSemCarimbo it no longer counts.
      }
      db.close();
    }
    QSqlDatabase::removeDatabase(nome);
  });
}

CarimboGravacao::~CarimboGravacao() {
  {
    std::lock_guard trava(estado_->mutex);
    estado_->parar = true;
  }
  estado_->sinal.notify_all();
  if (estado_->thread.joinable())
    estado_->thread.join();
}

bool CarimboGravacao::esperaCarimbo(int ms) const {
  std::unique_lock trava(estado_->mutex);
  return estado_->sinal.wait_for(trava, std::chrono::milliseconds(ms),
                                 [&] { return estado_->carimbou; });
}

namespace {

struct TrechoGuardado {
  QString descricao;
  double inicio = 0;
  double fim = 0;
};

// The columns are single-precision floats: a time of hours comes back a few thousandths off.
bool mesmoTrecho(const TrechoGuardado& a, const TrechoDeMarca& b) {
  constexpr double kFolga = 0.01;
  return a.descricao == b.descricao && qAbs(a.inicio - b.inicio) < kFolga &&
         qAbs(a.fim - b.fim) < kFolga;
}

QList<TrechoGuardado> trechosDaAta(const QSqlDatabase& db, qint64 ataId) {
  QSqlQuery q(db);
  prepareOrThrow(q, QStringLiteral("select descricao, inicio, fim from trecho where ata_id = :aid "
                                   "order by id"));
  q.bindValue(QStringLiteral(":aid"), ataId);
  execOrThrow(q);
  QList<TrechoGuardado> trechos;
  while (q.next())
    trechos << TrechoGuardado{q.value(0).toString(), q.value(1).toDouble(), q.value(2).toDouble()};
  return trechos;
}

double milesimos(double segundos) {
  return std::round(segundos * 1000.0) / 1000.0;
}

// One statement: the table keeps no transactions, and the rows were checked beforehand (text the
// column holds, no more than it takes), so the server has no reason to stop half-way.
void insereTrechos(const QSqlDatabase& db, qint64 ataId, const QList<TrechoDeMarca>& trechos) {
  if (trechos.isEmpty())
    return;
  QStringList linhas;
  for (qsizetype i = 0; i < trechos.size(); ++i)
    linhas << QStringLiteral("(:aid, :d%1, :i%1, :f%1)").arg(i);
  QSqlQuery q(db);
  prepareOrThrow(q, QStringLiteral("insert into trecho (ata_id, descricao, inicio, fim) values ") +
                        linhas.join(QStringLiteral(", ")));
  q.bindValue(QStringLiteral(":aid"), ataId);
  for (qsizetype i = 0; i < trechos.size(); ++i) {
    q.bindValue(QStringLiteral(":d%1").arg(i), trechos[i].descricao);
    q.bindValue(QStringLiteral(":i%1").arg(i), milesimos(trechos[i].inicio));
    q.bindValue(QStringLiteral(":f%1").arg(i), milesimos(trechos[i].fim));
  }
  execOrThrow(q);
}

// The segments of `plano` the record does not hold yet, after a "Completo" for the whole
// recording when it holds none (the markers window would add it itself; the marks must not
// take its place).
QList<TrechoDeMarca> trechosNovos(const QSqlDatabase& db, qint64 ataId, const PlanoTrechos& plano,
                                  int duracao) {
  const QList<TrechoGuardado> guardados = trechosDaAta(db, ataId);
  QList<TrechoDeMarca> novos;
  if (guardados.isEmpty() && !plano.trechos.isEmpty())
    novos << TrechoDeMarca{QStringLiteral("Completo"), 0, double(duracao)};
  for (const TrechoDeMarca& t : plano.trechos) {
    const bool jaGuardado = std::any_of(guardados.begin(), guardados.end(),
                                        [&](const TrechoGuardado& g) { return mesmoTrecho(g, t); });
    if (!jaGuardado)
      novos << t;
  }
  return novos;
}

}  // namespace

int ArquivosAta::marcasPendentes(const QSqlDatabase& db, qint64 ataId, const QString& nomeArquivo,
                                 int duracao) const {
  const CaminhoArquivo gravacao = caminho(nomeArquivo);
  if (!gravacao.aceito())
    return 0;
  QFile arquivo(caminhoMarcas(gravacao.caminho));
  if (!arquivo.open(QIODevice::ReadOnly))
    return 0;
  const PlanoTrechos plano = trechosDasMarcas(leMarcas(arquivo.readAll()), duracao);
  const QList<TrechoGuardado> guardados = trechosDaAta(db, ataId);
  return int(std::count_if(plano.trechos.begin(), plano.trechos.end(), [&](const TrechoDeMarca& t) {
    return std::none_of(guardados.begin(), guardados.end(),
                        [&](const TrechoGuardado& g) { return mesmoTrecho(g, t); });
  }));
}

ArquivamentoMarcas ArquivosAta::arquivaMarcas(const QSqlDatabase& db, qint64 ataId,
                                              const QString& nomeArquivo, int duracao) const {
  ArquivamentoMarcas r;
  const CaminhoArquivo gravacao = caminho(nomeArquivo);
  if (!gravacao.aceito())
    return r;
  const QString arquivoMarcas = caminhoMarcas(gravacao.caminho);
  QFile arquivo(arquivoMarcas);
  if (!arquivo.exists())
    return r;
  r.mantido = true;
  if (!arquivo.open(QIODevice::ReadOnly)) {
    r.codigo = ResultadoArquivo::FalhaDisco;
    r.mensagem = QStringLiteral(
                     "As marcações feitas durante a gravação não foram arquivadas: o "
                     "arquivo \"%1\" não pôde ser lido (%2). Ele foi mantido.")
                     .arg(nativo(arquivoMarcas), arquivo.errorString());
    return r;
  }
  const QByteArray conteudo = arquivo.readAll();
  arquivo.close();

  const PlanoTrechos plano = trechosDasMarcas(leMarcas(conteudo), duracao);
  insereTrechos(db, ataId, trechosNovos(db, ataId, plano, duracao));
  r.arquivadas = int(plano.trechos.size());

  if (!plano.problemas.isEmpty()) {
    QString lista;
    for (const QString& p : plano.problemas)
      lista += QStringLiteral("\n- ") + p;
    r.mensagem = QStringLiteral(
                     "Algumas marcações feitas durante a gravação não foram arquivadas como "
                     "trechos da ata:%1\n\n%2O arquivo de marcações \"%3\" foi mantido com "
                     "todas elas.")
                     .arg(lista,
                          r.arquivadas > 0
                              ? QStringLiteral("As outras %1 foram arquivadas. ").arg(r.arquivadas)
                              : QStringLiteral("Nenhuma marcação foi arquivada. "),
                          nativo(arquivoMarcas));
    return r;
  }
  // Stored: the file has done its work. One that cannot go is filed again as nothing new.
  if (arquivo.remove())
    r.mantido = false;
  return r;
}

void ArquivosAta::grava(Dataset& atas, const ColunasAudio& c) {
  // A recording takes the whole meeting, and a terminal may type the record's observations
  // meanwhile: the filing starts from the record as it is now, not as it was read before.
  if (!atas.editing())
    atas.refresh();
  atas.edit();
  atas.setValue(QStringLiteral("NOMEARQUIVO"), c.nomeArquivo);
  atas.setValue(QStringLiteral("TAMANHO"), c.tamanho);
  atas.setValue(QStringLiteral("QUALIDADE"), c.qualidade);
  atas.setValue(QStringLiteral("FORMATO"), c.formato);
  atas.setValue(QStringLiteral("TEMPO"), c.tempo);
  atas.setValue(QStringLiteral("arquivo_md5"), c.md5);
  atas.setValue(QStringLiteral("data_calculo_md5"), c.dataMd5);
  atas.setValue(QStringLiteral("importado"), c.importado);
  try {
    atas.post();
  } catch (const ConcurrentChangeError& e) {
    // Changed by another station in the instant since: the file just written is what these
    // columns describe, and only they are written, so they go over that change. A record
    // another station deleted stays refused.
    if (e.deleted())
      throw;
    atas.post();
  }
}

ColunasAudio ArquivosAta::colunasDe(const Dataset& atas) {
  ColunasAudio c;
  c.nomeArquivo = atas.value(QStringLiteral("NOMEARQUIVO")).toString();
  c.tamanho = atas.value(QStringLiteral("TAMANHO")).toLongLong();
  c.qualidade = atas.value(QStringLiteral("QUALIDADE")).toString();
  c.formato = atas.value(QStringLiteral("FORMATO")).toString();
  c.tempo = int(atas.value(QStringLiteral("TEMPO")).toDouble());
  c.md5 = atas.value(QStringLiteral("arquivo_md5")).toString();
  c.dataMd5 = atas.value(QStringLiteral("data_calculo_md5")).toDate();
  c.importado = atas.value(QStringLiteral("importado")).toInt();
  return c;
}

void ArquivosAta::limpa(Dataset& atas) {
  atas.edit();
  atas.setValue(QStringLiteral("NOMEARQUIVO"), QString());
  atas.setValue(QStringLiteral("TAMANHO"), 0);
  atas.setValue(QStringLiteral("QUALIDADE"), QString());
  atas.setValue(QStringLiteral("FORMATO"), QString());
  atas.setValue(QStringLiteral("TEMPO"), 0);
  atas.post();
}

void ArquivosAta::apagaTrechos(const QSqlDatabase& db, qint64 ataId) {
  QSqlQuery q(db);
  prepareOrThrow(q, QStringLiteral("delete from trecho where ata_id = :aid"));
  q.bindValue(QStringLiteral(":aid"), ataId);
  execOrThrow(q);
}

}  // namespace tavex
