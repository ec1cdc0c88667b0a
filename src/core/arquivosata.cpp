#include "core/arquivosata.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "common/filedigest.h"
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
  ColunasAudio& c = r.colunas;
  c.nomeArquivo = nomeArquivo;
  c.tamanho = fileSize(arquivo.caminho);
  c.qualidade = importado ? QString() : qualidade;
  c.formato = formatoArquivo(nomeArquivo);
  // A length that cannot be read is no reason to leave the file out of the record.
  c.tempo = duracao_ ? duracao_(arquivo.caminho).value_or(0) : 0;
  try {
    const std::optional<QString> soma = md5(arquivo.caminho, digest);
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

Arquivamento ArquivosAta::importa(qint64 ataId, const QString& origem, const Progresso& copia,
                                  const Progresso& digest) const {
  Arquivamento r;
  if (!QFileInfo(origem).isFile()) {
    r.codigo = ResultadoArquivo::NaoEncontrado;
    r.mensagem = QStringLiteral("O arquivo \"%1\" não existe.").arg(nativo(origem));
    return r;
  }
  const QString nome = nomeArquivoImportado(ataId, origem);
  const CaminhoArquivo destino = caminho(nome);
  if (!destino.aceito()) {
    r.codigo = ResultadoArquivo::NomeInvalido;
    r.mensagem = destino.recusa;
    return r;
  }
  try {
    copiaArquivo(origem, destino.caminho, [&](qint64 feito, qint64 total) {
      if (copia)
        copia(feito, total);
    });
  } catch (const Error& e) {
    r.codigo = ResultadoArquivo::FalhaDisco;
    r.mensagem =
        QStringLiteral("O arquivo não foi importado e a ata não foi alterada.\n") + e.message();
    return r;
  }
  return mede(nome, true, QString(), digest);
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

void EscritosDaEstacao::anota(const ArquivosAta& servico, const QString& nome) {
  const CaminhoArquivo arquivo = servico.caminho(nome);
  if (!arquivo.aceito())
    return;
  const QFileInfo info(arquivo.caminho);
  if (info.exists())
    escritos_.insert(arquivo.caminho, info.lastModified());
}

QString EscritosDaEstacao::gravandoEmOutraEstacao(const ArquivosAta& servico,
                                                  const QStringList& nomes) const {
  for (const QString& nome : nomes) {
    if (nome.isEmpty() || !servico.sendoGravado(nome))
      continue;
    const QString caminho = servico.caminho(nome).caminho;
    const auto nosso = escritos_.constFind(caminho);
    if (nosso != escritos_.cend() && *nosso == QFileInfo(caminho).lastModified())
      continue;
    return QStringLiteral(
               "O arquivo \"%1\" está sendo gravado em outra estação. Aguarde o fim da gravação "
               "e tente de novo.")
        .arg(nome);
  }
  return {};
}

std::optional<ArquivosAta::Avulsa> ArquivosAta::gravacaoAvulsa(qint64 ataId) const {
  const QString nome = nomeArquivoGravacao(ataId);
  const CaminhoArquivo arquivo = caminho(nome);
  if (!arquivo.aceito())
    return std::nullopt;
  const qint64 tamanho = fileSize(arquivo.caminho);
  if (tamanho <= 0 || sendoGravado(nome))
    return std::nullopt;
  return Avulsa{nome, tamanho};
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

}  // namespace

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
  const QList<TrechoGuardado> guardados = trechosDaAta(db, ataId);
  QList<TrechoDeMarca> novos;
  // Without segments the markers window would add the whole recording itself; the marks must
  // not take its place.
  if (guardados.isEmpty() && !plano.trechos.isEmpty())
    novos << TrechoDeMarca{QStringLiteral("Completo"), 0, double(duracao)};
  for (const TrechoDeMarca& t : plano.trechos) {
    const bool jaGuardado = std::any_of(guardados.begin(), guardados.end(),
                                        [&](const TrechoGuardado& g) { return mesmoTrecho(g, t); });
    if (!jaGuardado)
      novos << t;
  }
  insereTrechos(db, ataId, novos);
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
