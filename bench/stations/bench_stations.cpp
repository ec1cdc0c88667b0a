// The stations soak: one recording station and several listening terminals on one server and
// one recordings folder, each its own process, through the windows' own services.
//
//   bench_stations seed --db NAME --folder DIR --sample FILE.mp3 [--files N]
//       after `bench_search prepare`: the archive's records lose their made-up file names, N of
//       them get a real recording (a copy of FILE.mp3, filed with its digest), and the recording
//       settings name the test microphone.
//   bench_stations recorder --db NAME --folder DIR --seconds S [--minute M]
//       a new record every M seconds (60), recorded through the recording window from the
//       test microphone and filed as the main window files it. Prints
//       "recordings=… frames=… expected=… errors=…".
//   bench_stations terminal --db NAME --folder DIR --seconds S --id K --terminals T
//       searches, opens, checks, plays and edits in a loop with short pauses; twice a minute
//       two terminals edit one record at the same moment. Prints "search_s=…" per search and
//       "errors=… conflicts=… searches=…" at the end.
// Everything a clerk would see as a failure goes to stderr as a line starting "ERRO".
// The server comes from TAVEX_TEST_DB_*.
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <memory>
#include <optional>

#include "audio/basesom.h"
#include "audio/gravacao.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "audio/verificasom.h"
#include "benchdb.h"
#include "common/cfgini.h"
#include "core/arquivosata.h"
#include "core/dados.h"
#include "core/data/dataset.h"
#include "core/data/dateedit.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/numeracao.h"
#include "search/frmpesquisa.h"
#include "search/pesquisa.h"

using namespace tavex;

namespace {

const char* kPrograma = "bench_stations";
int erros = 0;

void erro(const QString& texto) {
  ++erros;
  QTextStream(stderr) << "ERRO " << kPrograma << '[' << ::getpid() << "]: " << texto << '\n';
}

// What a clerk would see: error boxes count as errors, warnings are written down as errors too
// (none is expected in a soak), questions are answered Yes.
class DialogosContados : public Dialogs {
 public:
  bool ask(const QString&) override { return true; }
  void inform(const QString&) override {}
  void warn(const QString& texto) override { erro(QStringLiteral("aviso: ") + texto); }
  void error(const QString& texto) override { erro(QStringLiteral("erro: ") + texto); }
  QString openFile(const FileRequest&) override { return {}; }
  QString saveFile(const FileRequest&) override { return {}; }
  std::unique_ptr<Progress> progress(const QString&, qint64) override {
    struct Nenhum : Progress {
      void setValue(qint64) override {}
      void setText(const QString&) override {}
    };
    return std::make_unique<Nenhum>();
  }
};

void espera(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

double agora() {
  return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

void esperaAte(double instante) {
  const int ms = int((instante - agora()) * 1000);
  if (ms > 0)
    espera(ms);
}

// The record table as the main window opens it.
std::unique_ptr<Dataset> abreAtas(TdmDados& dados) {
  auto atas = std::make_unique<Dataset>(dados.con, QStringLiteral("ata"), QStringLiteral("ATA_ID"));
  atas->open();
  atas->field(QStringLiteral("NUMERO")).required = true;
  atas->field(QStringLiteral("CLASSIFICACAO")).required = true;
  atas->last();
  return atas;
}

std::optional<int> duracao(const QString& caminho) {
  const std::optional<QString> texto = duracaoAudio(caminho);
  if (!texto)
    return std::nullopt;
  return segundosDaDuracao(*texto);
}

// ---- seed ----

int seed(TdmDados& dados, const QString& pasta, const QString& amostra, int arquivos) {
  QSqlQuery q(dados.con);
  auto executa = [&](const QString& sql) {
    if (!q.exec(sql))
      bench::fail(kPrograma, sql + QStringLiteral(": ") + q.lastError().text());
  };
  executa(QStringLiteral(
      "update ata set NOMEARQUIVO = null, TAMANHO = 0, FORMATO = null, TEMPO = 0, arquivo_md5 = "
      "null, data_calculo_md5 = null, importado = null"));
  executa(
      QStringLiteral("update proprietario set grav_dispositivo = 'Microfone de teste', "
                     "grav_qualidade = 0, grav_bitrate = 11"));
  QDir().mkpath(pasta);
  const ArquivosAta servico(pasta, duracao);
  executa(QStringLiteral("select count(*) from ata"));
  q.next();
  const qint64 total = q.value(0).toLongLong();
  const qint64 passo = std::max<qint64>(1, total / std::max(1, arquivos));
  for (qint64 id = passo; id <= total && arquivos > 0; id += passo, --arquivos) {
    const QString nome = nomeArquivoGravacao(id);
    QFile::remove(servico.caminho(nome).caminho);
    if (!QFile::copy(amostra, servico.caminho(nome).caminho))
      bench::fail(kPrograma, QStringLiteral("could not copy ") + amostra);
    const Arquivamento r = servico.mede(nome, false, textoQualidade(0, 11));
    if (!r.feito())
      bench::fail(kPrograma, r.mensagem);
    QSqlQuery u(dados.con);
    u.prepare(QStringLiteral(
        "update ata set NOMEARQUIVO = :n, TAMANHO = :t, QUALIDADE = :q, FORMATO = :f, TEMPO = "
        ":d, arquivo_md5 = :m, data_calculo_md5 = :dm, importado = 0 where ATA_ID = :id"));
    u.bindValue(QStringLiteral(":n"), r.colunas.nomeArquivo);
    u.bindValue(QStringLiteral(":t"), r.colunas.tamanho);
    u.bindValue(QStringLiteral(":q"), r.colunas.qualidade);
    u.bindValue(QStringLiteral(":f"), r.colunas.formato);
    u.bindValue(QStringLiteral(":d"), r.colunas.tempo);
    u.bindValue(QStringLiteral(":m"), r.colunas.md5);
    u.bindValue(QStringLiteral(":dm"), r.colunas.dataMd5);
    u.bindValue(QStringLiteral(":id"), id);
    if (!u.exec())
      bench::fail(kPrograma, u.lastError().text());
  }
  return 0;
}

// ---- recorder ----

qint64 quadrosEm(const QString& caminho) {
  audio::TMP3In in;
  in.setFileName(caminho);
  return in.Valid() ? in.TotalSamples() : 0;
}

int recorder(TdmDados& dados, const QString& pasta, double segundos, int minuto) {
  std::unique_ptr<Dataset> atas = abreAtas(dados);
  const ArquivosAta servico(pasta, duracao);
  const double fim = agora() + segundos;
  int gravacoes = 0;
  qint64 quadros = 0;
  double esperado = 0;
  while (agora() + 5 < fim) {
    const int duracaoGravacao = int(std::min<double>(minuto, fim - agora() - 2) * 1000);
    // The record of the meeting, as the main window inserts it.
    qint64 id = 0;
    try {
      atas->last();
      const QString ultimo = atas->value(QStringLiteral("NUMERO")).toString();
      atas->insert();
      atas->setValue(QStringLiteral("NUMERO"), proximoNumero(ultimo));
      atas->setValue(QStringLiteral("DATA"), QDate::currentDate());
      atas->setValue(QStringLiteral("CLASSIFICACAO"), QStringLiteral("Ordinária"));
      atas->setValue(QStringLiteral("OBSERVACAO"), QStringLiteral("Sessão gravada no ensaio"));
      atas->post();
      id = atas->value(QStringLiteral("ATA_ID")).toLongLong();
    } catch (const std::exception& e) {
      erro(QStringLiteral("nova ata: ") + errorMessage(e));
      atas->cancel();
      espera(1000);
      continue;
    }
    const QString caminho = servico.caminho(nomeArquivoGravacao(id)).caminho;
    bool gravou = false;
    {
      TfrmGravacao janela;
      janela.setFilename(caminho);
      QEventLoop terminou;
      QObject::connect(janela.MP3Out1.get(), &audio::TAudioOutput::OnDone, &terminou,
                       &QEventLoop::quit);
      QElapsedTimer relogio;
      janela.btnGravarClick();
      relogio.start();
      espera(duracaoGravacao);
      janela.btnTerminarClick();
      const double decorrido = relogio.nsecsElapsed() / 1e9;
      if (janela.gravando())
        terminou.exec();
      gravou = janela.gravou();
      if (gravou) {
        esperado += decorrido * 44100.0;
        quadros += quadrosEm(caminho);
      } else {
        erro(QStringLiteral("a gravação da ata %1 não deixou arquivo").arg(id));
      }
    }
    if (!gravou)
      continue;
    // Filed as the main window files it: measured with its digest, then posted.
    const Arquivamento r = servico.mede(nomeArquivoGravacao(id), false, textoQualidade(0, 11));
    if (!r.feito()) {
      erro(QStringLiteral("arquivamento da ata %1: %2").arg(id).arg(r.mensagem));
      continue;
    }
    try {
      ArquivosAta::grava(*atas, r.colunas);
      ++gravacoes;
    } catch (const std::exception& e) {
      erro(QStringLiteral("arquivamento da ata %1: %2").arg(id).arg(errorMessage(e)));
      atas->cancel();
    }
  }
  QTextStream(stdout) << "recordings=" << gravacoes << " frames=" << quadros
                      << " expected=" << qint64(esperado) << " errors=" << erros << '\n';
  return 0;
}

// ---- terminal ----

class Terminal {
 public:
  Terminal(TdmDados& dados, QString pasta, int id, int terminais)
      : dados_(dados),
        servico_(std::move(pasta), duracao),
        id_(id),
        terminais_(terminais),
        atas_(abreAtas(dados)) {}

  void roda(double segundos) {
    const double fim = agora() + segundos;
    while (agora() < fim) {
      edicaoConjunta(fim);
      if (agora() >= fim)
        break;
      const int acao = int(rand_.bounded(10));
      try {
        if (acao < 5) {
          if (pesquisaEAbre())
            verificaETocar();
        } else if (acao < 7) {
          edita(QStringLiteral("avulsa"));
        } else if (acao < 8) {
          // The clerk types the observations of the meeting being recorded.
          atas_->last();
          edita(QStringLiteral("sessao"));
          verificaETocar();
        } else {
          atas_->locate(QStringLiteral("ATA_ID"), 1 + qint64(rand_.bounded(100000)));
          verificaETocar();
        }
      } catch (const std::exception& e) {
        erro(errorKind(e) + QStringLiteral(": ") + errorMessage(e));
        if (atas_->editing())
          atas_->cancel();
      }
      espera(200 + int(rand_.bounded(1300)));
    }
    QTextStream(stdout) << "errors=" << erros << " conflicts=" << conflitos_
                        << " searches=" << pesquisas_ << " edits=" << edicoes_
                        << " checks=" << verificacoes_ << " plays=" << reproducoes_ << '\n';
  }

 private:
  // Keyword, date or nothing, through the search window; the first rows' time is printed.
  bool pesquisaEAbre() {
    TfrmPesquisa janela;
    janela.tblAtas = atas_.get();
    janela.show();
    QApplication::processEvents();
    const int tipo = int(rand_.bounded(3));
    if (tipo == 0) {
      static const QString palavras[] = {QStringLiteral("zarabatana"), QStringLiteral("ensaio"),
                                         QStringLiteral("Pauta com"), QStringLiteral("a1b")};
      janela.edtPalavraChave->setText(palavras[rand_.bounded(4)]);
    } else if (tipo == 1) {
      // Today's meetings, or a day of the archive.
      const QDate dia =
          rand_.bounded(2) ? QDate::currentDate() : QDate(2000, 1, 1).addDays(rand_.bounded(9000));
      janela.edtData->setDateValue(dia);
    }
    QElapsedTimer relogio;
    relogio.start();
    janela.btnPesquisarClick();
    janela.repaint();
    static const char* tipos[] = {"keyword", "date", "none"};
    QTextStream(stdout) << "search_s=" << relogio.nsecsElapsed() / 1e9 << " kind=" << tipos[tipo]
                        << " criteria=" << janela.edtPalavraChave->text().replace(' ', '_') << '\n';
    ++pesquisas_;
    QElapsedTimer contagem;
    contagem.start();
    while (!janela.contagem() && contagem.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!janela.contagem())
      erro(QStringLiteral("a contagem da pesquisa não chegou em 30 s"));
    const int linhas = janela.qryDados->rowCount();
    if (linhas == 0)
      return false;
    janela.grdDados->setCurrentIndex(janela.qryDados->index(int(rand_.bounded(linhas)), 0));
    const qint64 escolhido = janela.qryDados->linha(janela.grdDados->currentIndex().row()).ataId;
    janela.grdDadosDblClick();
    if (atas_->value(QStringLiteral("ATA_ID")).toLongLong() != escolhido) {
      erro(QStringLiteral("a ata %1 encontrada não abriu").arg(escolhido));
      return false;
    }
    return true;
  }

  // The main window's check of the current record's file, and the offer of a recording the
  // record does not name.
  void verificaETocar() {
    const qint64 id = atas_->value(QStringLiteral("ATA_ID")).toLongLong();
    const QString nome = atas_->value(QStringLiteral("NOMEARQUIVO")).toString();
    const QString md5Original = atas_->value(QStringLiteral("arquivo_md5")).toString();
    ++verificacoes_;
    if (nome.isEmpty()) {
      // Never the recording under way at the recorder, nor one waiting to be filed.
      if (servico_.gravacaoAvulsa(id)) {
        atas_->refresh();
        if (atas_->value(QStringLiteral("NOMEARQUIVO")).toString().isEmpty())
          erro(QStringLiteral("a gravação da ata %1 foi oferecida para registro").arg(id));
      }
      return;
    }
    QString resultado;
    QEventLoop loop;
    auto* verificacao = new TVerificaSomThread(caminhoNaPasta(servico_.pastaSom(), nome).caminho,
                                               id, md5Original, nullptr);
    QObject::connect(verificacao, &TVerificaSomThread::resultado, &loop,
                     [&](qint64, const QString& original, const QString& md5, int) {
                       resultado =
                           md5 == original ? QStringLiteral("Íntegro") : QStringLiteral("Alterado");
                       loop.quit();
                     });
    QObject::connect(verificacao, &TVerificaSomThread::naoEncontrado, &loop, [&] {
      resultado = QStringLiteral("Arquivo não encontrado");
      loop.quit();
    });
    QObject::connect(verificacao, &TVerificaSomThread::ilegivel, &loop, [&] {
      resultado = QStringLiteral("Arquivo ilegível");
      loop.quit();
    });
    QObject::connect(verificacao, &TVerificaSomThread::falhou, &loop,
                     [&](qint64, const QString& m) {
                       resultado = QStringLiteral("Erro na verificação: ") + m;
                       loop.quit();
                     });
    verificacao->start(QThread::LowPriority);
    loop.exec();
    if (resultado != QStringLiteral("Íntegro")) {
      erro(QStringLiteral("ata %1, arquivo %2: %3").arg(id).arg(nome, resultado));
      return;
    }
    toca(caminhoNaPasta(servico_.pastaSom(), nome).caminho);
  }

  // A few seconds to the default output (the test server's null sink).
  void toca(const QString& caminho) {
    audio::TMP3In in;
    in.setFileName(caminho);
    if (!in.Valid()) {
      erro(QStringLiteral("arquivo íntegro que não toca: ") + caminho);
      return;
    }
    audio::TDXAudioOut out;
    out.setInput(&in);
    bool falhou = false;
    QObject::connect(&out, &audio::TAudioOutput::OnThreadException, [&] { falhou = true; });
    out.Run();
    espera(1500 + int(rand_.bounded(1500)));
    const qint64 posicao = out.PositionFrames();
    out.Stop(false);
    ++reproducoes_;
    if (falhou)
      erro(QStringLiteral("reprodução: ") + out.ExceptionMessage());
    else if (posicao <= 0)
      erro(QStringLiteral("reprodução sem avanço: ") + caminho);
  }

  QString marca() { return QStringLiteral("T%1#%2").arg(id_).arg(++serie_); }

  // Observations as a chain: each edit puts its mark before the text it replaced, so a later
  // edit that did not start from it shows as a lost one.
  std::optional<QString> editaObservacao(const QString& motivo) {
    if (atas_->isEmpty())
      return std::nullopt;
    const QString minha = marca();
    atas_->edit();
    const QString antes = atas_->value(QStringLiteral("OBSERVACAO")).toString();
    atas_->setValue(QStringLiteral("OBSERVACAO"), minha + QStringLiteral(" (") + motivo +
                                                      QStringLiteral(") < ") + antes.left(400));
    return minha;
  }

  // Posts; a concurrent change must end in the clear message, after which the clerk cancels.
  bool posta() {
    try {
      atas_->post();
      ++edicoes_;
      return true;
    } catch (const ConcurrentChangeError& e) {
      ++conflitos_;
      if (!e.message().contains(QStringLiteral("por outra estação")))
        erro(QStringLiteral("mensagem de conflito obscura: ") + e.message());
      atas_->cancel();
      return false;
    }
  }

  void confere(qint64 id, const QString& minha) {
    QSqlQuery q(dados_.con);
    q.prepare(QStringLiteral("select OBSERVACAO from ata where ATA_ID = :id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec() || !q.next()) {
      erro(QStringLiteral("releitura da ata %1: %2").arg(id).arg(q.lastError().text()));
      return;
    }
    if (!q.value(0).toString().contains(minha))
      erro(QStringLiteral("edição perdida na ata %1: %2 sumiu de \"%3\"")
               .arg(id)
               .arg(minha, q.value(0).toString().left(120)));
  }

  void edita(const QString& motivo) {
    const qint64 id = atas_->value(QStringLiteral("ATA_ID")).toLongLong();
    const std::optional<QString> minha = editaObservacao(motivo);
    if (minha && posta())
      confere(id, *minha);
  }

  // Every 20 seconds one pair of terminals edits one archive record at the same moment.
  void edicaoConjunta(double fim) {
    if (terminais_ < 2)
      return;
    const qint64 fatia = qint64(agora() / 20);
    const double encontro = fatia * 20.0 + 10.0;
    const int par = int(fatia % (terminais_ / 2));
    if (id_ / 2 != par || id_ >= (terminais_ / 2) * 2 || fatiaFeita_ == fatia ||
        agora() > encontro - 1.0 || agora() + 7 < encontro || encontro + 3 > fim)
      return;
    fatiaFeita_ = fatia;
    const qint64 ata = 1 + (fatia * 7919) % 100000;
    esperaAte(encontro - 0.6);
    if (!atas_->locate(QStringLiteral("ATA_ID"), ata)) {
      erro(QStringLiteral("a ata %1 da edição conjunta não foi encontrada").arg(ata));
      return;
    }
    const std::optional<QString> minha = editaObservacao(QStringLiteral("conjunta"));
    esperaAte(encontro);
    const bool gravou = minha && posta();
    esperaAte(encontro + 2);
    if (gravou)
      confere(ata, *minha);
  }

  TdmDados& dados_;
  ArquivosAta servico_;
  int id_;
  int terminais_;
  std::unique_ptr<Dataset> atas_;
  QRandomGenerator rand_{quint32(::getpid())};
  int serie_ = 0;
  int conflitos_ = 0;
  int pesquisas_ = 0;
  int edicoes_ = 0;
  int verificacoes_ = 0;
  int reproducoes_ = 0;
  qint64 fatiaFeita_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("seed, recorder, terminal"));
  parser.addOptions(
      {{QStringLiteral("db"), QStringLiteral("database"), QStringLiteral("name")},
       {QStringLiteral("folder"), QStringLiteral("recordings folder"), QStringLiteral("dir")},
       {QStringLiteral("sample"), QStringLiteral("sample recording"), QStringLiteral("mp3")},
       {QStringLiteral("files"), QStringLiteral("records with a file"), QStringLiteral("n"),
        QStringLiteral("200")},
       {QStringLiteral("seconds"), QStringLiteral("duration"), QStringLiteral("s"),
        QStringLiteral("300")},
       {QStringLiteral("minute"), QStringLiteral("seconds per recording"), QStringLiteral("s"),
        QStringLiteral("60")},
       {QStringLiteral("id"), QStringLiteral("terminal number"), QStringLiteral("k")},
       {QStringLiteral("terminals"), QStringLiteral("terminals"), QStringLiteral("t"),
        QStringLiteral("10")}});
  parser.process(app);
  const QString mode = parser.positionalArguments().value(0);
  DialogosContados dialogos;
  setDialogs(&dialogos);
  TdmDados dados;
  bench::conecta(dados, parser.value(QStringLiteral("db")), kPrograma);
  const QString pasta = parser.value(QStringLiteral("folder"));
  const double segundos = parser.value(QStringLiteral("seconds")).toDouble();
  if (mode == QStringLiteral("seed"))
    return seed(dados, pasta, parser.value(QStringLiteral("sample")),
                parser.value(QStringLiteral("files")).toInt());
  if (mode == QStringLiteral("recorder"))
    return recorder(dados, pasta, segundos, parser.value(QStringLiteral("minute")).toInt());
  if (mode == QStringLiteral("terminal")) {
    Terminal terminal(dados, pasta, parser.value(QStringLiteral("id")).toInt(),
                      parser.value(QStringLiteral("terminals")).toInt());
    terminal.roda(segundos);
    return 0;
  }
  bench::fail(kPrograma, QStringLiteral("unknown mode: ") + mode);
}
