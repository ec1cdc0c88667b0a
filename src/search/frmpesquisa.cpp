/*
 * Runs the search window for atas. btnPesquisarClick reads the criteria and opens ModeloPesquisa;
 * when the model holds every row the count is known, and otherwise a thread counts on a cloned
 * connection. geracao_ and the shared ContagensAtivas tie each count to its search: a new search
 * or the destructor kills pending counts on the server, and late results are dropped. Moving the
 * current row stops playback and reloads the segment list; playback goes through arquivoParaTocar.
 * Printing and PDF reread the rows with progress, using the header captured at search time.
 */
#include "search/frmpesquisa.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "core/caminhoseguro.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/data/dataset.h"
#include "core/data/dateedit.h"
#include "core/database.h"
#include "core/dialogs.h"
#include "core/errors.h"

namespace tavex {

using audio::tosPlaying;

namespace {

const QString kErroReproducao = QStringLiteral("Ocorreu um erro enquanto reproduzíamos o som: ");
const QString kErroRelatorio =
    QStringLiteral("Ocorreu um erro enquanto preparávamos o relatório: ");
// Start and end ride along with each description, for the double click that plays it.
const QString kSqlMarcacoes = QStringLiteral(
    "select\r\n"
    "  a.descricao, a.inicio, a.fim\r\n"
    "from trecho a\r\n"
    "where a.ata_id = :ata_id");
const QString kContando = QStringLiteral("Contando registros...");
const QString kSemGravacao = QStringLiteral("Esta ata não tem gravação");
// Each segment item keeps its start and end seconds under these roles for grdMarcacoesDblClick.
constexpr int kInicioRole = Qt::UserRole + 1;
constexpr int kFimRole = Qt::UserRole + 2;

}  // namespace

TfrmPesquisa::TfrmPesquisa(QWidget* parent) : TfrmBaseSom(parent) {
  setWindowTitle(QStringLiteral("Pesquisa / Relatórios"));
  // The controls are built before the connects that follow, since those connects use them.
  criaControles();
  setMinimumSize(700, 462);
  resize(700, 462);

  connect(btnPesquisar, &QPushButton::clicked, this, &TfrmPesquisa::btnPesquisarClick);
  connect(btnImprimir, &QPushButton::clicked, this, &TfrmPesquisa::btnImprimirClick);
  connect(btnSalvarPdf, &QPushButton::clicked, this, &TfrmPesquisa::btnSalvarPdfClick);
  connect(btnTocar, &QToolButton::clicked, this, &TfrmPesquisa::btnTocarClick);
  connect(btnParar, &QToolButton::clicked, this, &TfrmPesquisa::btnPararClick);
  connect(btnVoltar, &QToolButton::clicked, this, &TfrmPesquisa::btnVoltarClick);
  connect(btnAvancar, &QToolButton::clicked, this, &TfrmPesquisa::btnAvancarClick);
  connect(grdDados, &QTableView::doubleClicked, this, &TfrmPesquisa::grdDadosDblClick);
  connect(grdMarcacoes, &QTableView::doubleClicked, this, &TfrmPesquisa::grdMarcacoesDblClick);
  connect(grdDados->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& atual, const QModelIndex& anterior) {
            // A change between two invalid indexes (both row -1) is skipped.
            if (atual.row() != anterior.row())
              qryDadosAfterScroll();
          });
  // A row picked in the segment list stops playback too.
  connect(grdMarcacoes->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& atual) {
            // An invalid index arrives when the list is cleared, and that does not stop playback.
            if (atual.isValid())
              audioOut->Stop(false);
          });
  connect(audioOut, &audio::TAudioOutput::OnThreadException, this, [this] {
    dialogs().error(
        textoParaOperador(kErroReproducao, audio::AudioError(audioOut->ExceptionMessage())));
  });
  FormCreate();
}

TfrmPesquisa::~TfrmPesquisa() {
  // A count still running reports to this window: stopped on the server, then waited for.
  cancelaContagens();
  for (auto& t : contagens_)
    t->wait();
}

void TfrmPesquisa::cancelaContagens() {
  std::vector<qint64> conexoes;
  {
    // Ids are copied under the lock and killed after it is released, so the server round trips
    // never hold the mutex. Setting cancelada to geracao_ marks every generation up to the current
    // one as cancelled, including counts that have not yet registered.
    std::lock_guard trava(contagensAtivas_->mutex);
    for (const auto& [geracao, id] : contagensAtivas_->conexoes)
      conexoes.push_back(id);
    contagensAtivas_->conexoes.clear();
    contagensAtivas_->cancelada = geracao_;
  }
  // Without dmDados the registry is still cleared, but nothing is sent to the server.
  if (!dmDados)
    return;
  for (const qint64 id : conexoes) {
    // Only its statement: the count's connection then closes by itself. A count that ended
    // meanwhile leaves nothing to stop, and the server says so; nothing to tell anybody.
    QSqlQuery q(dmDados->con);
    q.exec(QStringLiteral("kill query %1").arg(id));
  }
}

void TfrmPesquisa::FormCreate() {
  // progressBarSom is a TfrmBaseSom member and is pointed at this window's position bar.
  progressBarSom = barProgresso;
}

void TfrmPesquisa::criaControles() {
  pnlTopo = new QWidget;
  pnlTopo->setFixedHeight(97);
  edtNumero = new QLineEdit;
  edtData = new NullableDateEdit;
  edtAte = new NullableDateEdit;
  const QString dicaData = QStringLiteral(
      "Um dia (12/03/2025), um mês (03/2025) ou um ano (2025). Com \"Até\" vazio, só esse "
      "período.");
  edtData->setToolTip(dicaData);
  edtAte->setToolTip(QStringLiteral(
      "Opcional: o último dia, mês (06/2025) ou ano (2025) do período que começa em \"Data\"."));
  cmbClassificacao = new QComboBox;
  cmbClassificacao->addItems({QString(), QStringLiteral("Ordinária"),
                              QStringLiteral("Extraordinária"), QStringLiteral("Solene")});
  edtPalavraChave = new QLineEdit;
  btnPesquisar = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                 QStringLiteral("Pesquisar"));
  btnPesquisar->setDefault(true);

  auto* criterios = new QGridLayout;
  criterios->setContentsMargins(0, 0, 0, 0);
  criterios->setVerticalSpacing(2);
  // The buddy lets each label's & mnemonic move focus to its field.
  auto rotulo = [](const QString& texto, QWidget* campo) {
    auto* l = new QLabel(texto);
    l->setBuddy(campo);
    return l;
  };
  criterios->addWidget(rotulo(QStringLiteral("&Número"), edtNumero), 0, 0);
  criterios->addWidget(rotulo(QStringLiteral("&Data"), edtData), 0, 1);
  criterios->addWidget(rotulo(QStringLiteral("A&té"), edtAte), 0, 2);
  criterios->addWidget(rotulo(QStringLiteral("&Classificação"), cmbClassificacao), 0, 3);
  criterios->addWidget(edtNumero, 1, 0);
  criterios->addWidget(edtData, 1, 1);
  criterios->addWidget(edtAte, 1, 2);
  criterios->addWidget(cmbClassificacao, 1, 3);
  criterios->addWidget(rotulo(QStringLiteral("Pa&lavra chave"), edtPalavraChave), 2, 0, 1, 4);
  criterios->addWidget(edtPalavraChave, 3, 0, 1, 3);
  criterios->addWidget(btnPesquisar, 3, 3);
  for (int coluna = 0; coluna < 4; ++coluna)
    criterios->setColumnStretch(coluna, 1);

  grpAudio = new QGroupBox(QStringLiteral("  Player do Audio  "));
  btnVoltar = botaoPlayer(QStyle::SP_MediaSeekBackward, QStringLiteral("Voltar"));
  btnTocar = botaoPlayer(QStyle::SP_MediaPlay, QStringLiteral("Tocar"));
  btnAvancar = botaoPlayer(QStyle::SP_MediaSeekForward, QStringLiteral("Avançar"));
  btnParar = botaoPlayer(QStyle::SP_MediaStop, QStringLiteral("Parar"));
  barProgresso = new QProgressBar;
  barProgresso->setRange(0, 100);
  barProgresso->setValue(0);
  barProgresso->setTextVisible(false);
  barProgresso->setFixedHeight(10);
  barProgresso->setAccessibleName(QStringLiteral("Posição"));
  auto* audio = new QVBoxLayout(grpAudio);
  auto* botoes = new QHBoxLayout;
  for (QToolButton* b : {btnVoltar, btnTocar, btnAvancar, btnParar})
    botoes->addWidget(b);
  audio->addLayout(botoes);
  audio->addWidget(barProgresso);

  btnImprimir = new QPushButton(QIcon::fromTheme(QStringLiteral("document-print"),
                                                 style()->standardIcon(QStyle::SP_FileIcon)),
                                QStringLiteral("Imprimir"));
  btnImprimir->setIconSize(QSize(24, 24));
  btnImprimir->setMinimumHeight(44);
  btnImprimir->setToolTip(QStringLiteral("Visualizar e imprimir a lista das atas encontradas"));
  btnImprimir->setAutoDefault(false);
  btnSalvarPdf = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                 QStringLiteral("Salvar PDF"));
  btnSalvarPdf->setToolTip(QStringLiteral("Salvar a lista das atas encontradas em PDF"));
  btnSalvarPdf->setAutoDefault(false);
  auto* impressao = new QVBoxLayout;
  impressao->setSpacing(2);
  impressao->addWidget(btnImprimir);
  impressao->addWidget(btnSalvarPdf);
  impressao->addStretch();

  auto* topo = new QHBoxLayout(pnlTopo);
  topo->setContentsMargins(0, 0, 0, 0);
  topo->addLayout(criterios, 1);
  topo->addWidget(grpAudio);
  topo->addLayout(impressao);

  qryDados = new ModeloPesquisa(this);
  grdDados = new QTableView;
  grdDados->setModel(qryDados);
  grdDados->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdDados->setSelectionMode(QAbstractItemView::SingleSelection);
  grdDados->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdDados->verticalHeader()->hide();
  grdDados->verticalHeader()->setDefaultSectionSize(grdDados->fontMetrics().height() + 6);
  grdDados->setWordWrap(false);
  qryDados->setIconeGravacao(style()->standardIcon(QStyle::SP_MediaVolume));
  // Number and date as laid out; the classification as wide as its longest item, so
  // "Extraordinária" and its title are never cut; the recording mark as wide as its title; the
  // observations take the rest.
  const int classificacao = std::max(
      80, grdDados->fontMetrics().horizontalAdvance(QStringLiteral("Extraordinária")) + 16);
  const int gravacao = grdDados->fontMetrics().horizontalAdvance(QStringLiteral("Áudio")) + 20;
  const int larguras[] = {80, 80, classificacao, gravacao, 200};
  // larguras has five entries, so this loop relies on ModeloPesquisa::Colunas being at most five.
  for (int i = 0; i < ModeloPesquisa::Colunas; ++i)
    grdDados->setColumnWidth(i, larguras[i]);
  grdDados->horizontalHeader()->setStretchLastSection(true);

  // One column holds the description; start and end ride on the item's roles.
  qryMarcacoes = new QStandardItemModel(0, 1, this);
  qryMarcacoes->setHorizontalHeaderLabels({QStringLiteral("descricao")});
  lblMarcacoes = new QLabel(QStringLiteral("Marcações"));
  QFont negrito = lblMarcacoes->font();
  negrito.setBold(true);
  lblMarcacoes->setFont(negrito);
  grdMarcacoes = new QTableView;
  grdMarcacoes->setModel(qryMarcacoes);
  grdMarcacoes->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdMarcacoes->setSelectionMode(QAbstractItemView::SingleSelection);
  grdMarcacoes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdMarcacoes->verticalHeader()->hide();
  grdMarcacoes->horizontalHeader()->setStretchLastSection(true);
  grdMarcacoes->setFixedWidth(150);
  auto* marcacoes = new QVBoxLayout;
  marcacoes->addWidget(lblMarcacoes);
  marcacoes->addWidget(grdMarcacoes, 1);

  auto* corpo = new QHBoxLayout;
  corpo->addWidget(grdDados, 1);
  corpo->addLayout(marcacoes);

  bar = new QStatusBar;
  bar->setSizeGripEnabled(true);
  pnlContagem = new QLabel;
  pnlContagem->setFixedWidth(200);
  pnlHora = new QLabel;
  // Wide enough for the text of a sample query time plus 8 px, and never under 200.
  pnlHora->setMinimumWidth(std::max(200, pnlHora->fontMetrics().horizontalAdvance(textoHoraConsulta(
                                             QDateTime(QDate(2000, 12, 28), QTime(20, 48, 58)))) +
                                             8));
  pnlHora->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bar->addWidget(pnlContagem);
  bar->addPermanentWidget(pnlHora);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 0);
  layout->addWidget(pnlTopo);
  layout->addLayout(corpo, 1);
  layout->addWidget(bar);

  setTabOrder(edtNumero, edtData);
  setTabOrder(edtData, edtAte);
  setTabOrder(edtAte, cmbClassificacao);
  setTabOrder(cmbClassificacao, edtPalavraChave);
  setTabOrder(edtPalavraChave, btnPesquisar);
  setTabOrder(btnPesquisar, btnImprimir);
  setTabOrder(btnImprimir, btnSalvarPdf);
  setTabOrder(btnSalvarPdf, btnVoltar);
  setTabOrder(btnVoltar, btnTocar);
  setTabOrder(btnTocar, btnAvancar);
  setTabOrder(btnAvancar, btnParar);
}

CriteriosPesquisa TfrmPesquisa::criterios() const {
  CriteriosPesquisa c;
  c.numero = edtNumero->text();
  const DatasPesquisa datas = datasPesquisa(edtData->text(), edtAte->text());
  c.data = datas.data;
  c.ate = datas.ate;
  // Index 0 is the empty item, meaning any classification.
  c.classificacaoIndice = cmbClassificacao->currentIndex();
  c.classificacao = cmbClassificacao->currentText();
  c.palavraChave = edtPalavraChave->text();
  return c;
}

int TfrmPesquisa::linhaAtual() const {
  const QModelIndex atual = grdDados->currentIndex();
  // -1 means no current row, which every caller checks before using qryDados->linha.
  return atual.isValid() ? atual.row() : -1;
}

// ---- search ----

void TfrmPesquisa::btnPesquisarClick() {
  // The count of the last search no longer matters: it stops taking the server's time.
  cancelaContagens();
  // Closed first: a failed search, or criteria refused, leave the list closed, so no rows stay
  // on screen under criteria that did not find them.
  qryDados->fecha();
  contagem_.reset();
  // Any count still under way belongs to an older generation, so mostraContagem drops its result.
  ++geracao_;
  pnlContagem->clear();
  // The list is closed, so with no current row this stops playback and empties the segment list.
  qryDadosAfterScroll();
  const CriteriosPesquisa c = criterios();
  validaCriterios(c);
  {
    WaitCursor ampulheta;
    qryDados->abre(dmDados->con, c);
  }
  // What the printed list says it searched for: these criteria, whatever the boxes hold later.
  criteriosDaPesquisa_ = CabecalhoRelatorio{};
  criteriosDaPesquisa_.numero = c.numero;
  // Read from the boxes again, which at this point still hold what produced c.
  criteriosDaPesquisa_.data = datasPesquisa(edtData->text(), edtAte->text()).texto;
  criteriosDaPesquisa_.classificacao = c.classificacaoIndice > 0 ? c.classificacao : QString();
  criteriosDaPesquisa_.palavraChave = c.palavraChave;
  qryDadosAfterOpen();
  // Setting the first row fires currentRowChanged and so qryDadosAfterScroll; with no rows nothing
  // fires, so it is called directly.
  if (qryDados->rowCount() > 0)
    grdDados->setCurrentIndex(qryDados->index(0, 0));
  else
    qryDadosAfterScroll();
}

void TfrmPesquisa::qryDadosAfterOpen() {
  pnlHora->setText(textoHoraConsulta(QDateTime::currentDateTime()));
  // When the model holds every row, rowCount is already the total and no thread is needed.
  if (qryDados->completo()) {
    contagem_ = qryDados->rowCount();
    pnlContagem->setText(textoContagem(*contagem_));
  } else {
    // The first rows are on screen; the full count comes from a connection of its own.
    pnlContagem->setText(kContando);
    contaEmSegundoPlano(qryDados->criterios());
  }
}

void TfrmPesquisa::contaEmSegundoPlano(const CriteriosPesquisa& c) {
  // Only finished threads are dropped; running ones stay so the destructor can wait for them.
  std::erase_if(contagens_, [](const std::unique_ptr<QThread>& t) { return t->isFinished(); });
  static std::atomic<int> serie{0};
  const QString origem = dmDados->con.connectionName();
  // The static counter gives each clone a connection name unique across all windows.
  const QString nome = QStringLiteral("tavex_contagem_%1").arg(++serie);
  const quint64 geracao = geracao_;
  std::shared_ptr<ContagensAtivas> ativas = contagensAtivas_;
  std::unique_ptr<QThread> t(QThread::create([this, origem, nome, c, geracao, ativas] {
    qint64 n = -1;
    {
      // A QSqlDatabase connection may be used only in the thread that made it, so the count gets a
      // clone opened here.
      QSqlDatabase db = QSqlDatabase::cloneDatabase(origem, nome);
      try {
        if (db.open()) {
          // Known to the window, so a new search can stop the statement on the server.
          QSqlQuery id(db);
          execOrThrow(id, QStringLiteral("select connection_id()"));
          bool cancelada = false;
          {
            std::lock_guard trava(ativas->mutex);
            // Checking and registering under the same lock as cancelaContagens means either the
            // cancel sees this id or this thread sees the cancel.
            cancelada = ativas->cancelada >= geracao;
            if (!cancelada && id.next())
              ativas->conexoes.emplace(geracao, id.value(0).toLongLong());
          }
          if (!cancelada)
            n = contaRegistros(db, c);
        }
      } catch (const std::exception&) {
        n = -1;  // the panel says the count failed; the rows are there all the same
      }
      {
        std::lock_guard trava(ativas->mutex);
        ativas->conexoes.erase(geracao);
      }
      db.close();
    }
    QSqlDatabase::removeDatabase(nome);
    // Queued, so mostraContagem runs on the window's thread; n is -1 after a failure or a cancel.
    QMetaObject::invokeMethod(
        this, [this, geracao, n] { mostraContagem(geracao, n); }, Qt::QueuedConnection);
  }));
  t->start(QThread::LowPriority);
  contagens_.push_back(std::move(t));
}

void TfrmPesquisa::mostraContagem(quint64 geracao, qint64 registros) {
  // A result from an older search, or one arriving after the list was closed, is ignored.
  if (geracao != geracao_ || !qryDados->aberto())
    return;
  if (registros < 0) {
    pnlContagem->setText(QStringLiteral("Não foi possível contar os registros"));
    return;
  }
  contagem_ = registros;
  pnlContagem->setText(textoContagem(registros));
}

void TfrmPesquisa::qryDadosAfterScroll() {
  audioOut->Stop(false);
  tmrSom->stop();
  barProgresso->setValue(0);
  const int linha = linhaAtual();
  if (linha < 0) {
    abreMarcacoes(std::nullopt);
    return;
  }
  const LinhaAta& l = qryDados->linha(linha);
  verificaArquivoSom(l.nomeArquivo, true);
  abreMarcacoes(l.ataId);
}

void TfrmPesquisa::abreMarcacoes(std::optional<qint64> ataId) {
  // Always emptied first; an empty ataId leaves the list empty.
  qryMarcacoes->removeRows(0, qryMarcacoes->rowCount());
  if (!ataId)
    return;
  QSqlQuery q(dmDados->con);
  q.setForwardOnly(true);
  prepareOrThrow(q, kSqlMarcacoes);
  q.bindValue(QStringLiteral(":ata_id"), *ataId);
  execOrThrow(q);
  while (q.next()) {
    auto* item = new QStandardItem(q.value(0).toString());
    item->setData(q.value(1), kInicioRole);
    item->setData(q.value(2), kFimRole);
    item->setToolTip(QStringLiteral("Clique duas vezes para ouvir esta marcação"));
    qryMarcacoes->appendRow(item);
  }
}

// ---- player ----

std::optional<QString> TfrmPesquisa::arquivoParaTocar() {
  const int linha = linhaAtual();
  if (linha < 0)
    return std::nullopt;
  const LinhaAta& ata = qryDados->linha(linha);
  if (!ata.temGravacao()) {
    dialogs().inform(kSemGravacao);
    return std::nullopt;
  }
  // A name from the database reaches the disk only inside the folder, as everywhere else.
  const CaminhoArquivo arquivo = caminhoNaPasta(pastaSom(), ata.nomeArquivo);
  if (!arquivo.aceito()) {
    dialogs().warn(arquivo.recusa);
    return std::nullopt;
  }
  if (!QFileInfo(arquivo.caminho).isFile()) {
    dialogs().warn(QStringLiteral("O arquivo da gravação desta ata não foi encontrado: \"%1\".")
                       .arg(QDir::toNativeSeparators(arquivo.caminho)));
    return std::nullopt;
  }
  return arquivo.caminho;
}

void TfrmPesquisa::toca(const QString& path, int inicio, std::optional<int> fim) {
  try {
    audioOut->Stop(false);
    audioFileIn->setFileName(path);
    // inicio is in seconds; 0 plays from the first sample.
    audioFileIn->setStartSample(inicio > 0 ? segundosParaSeek(inicio) : 0);
    // The last whole second stands for the true end (segundosParaSeek), so a segment that ends
    // there is heard to the file's last sample.
    audioFileIn->setEndSample(fim ? segundosParaSeek(*fim) - 1 : -1);
    audioOut->Run();
    updateControlesProgressoSom();
    tmrSom->start();
  } catch (const std::exception& e) {
    // The range is reset after a failure so the next Tocar plays the whole file.
    audioFileIn->setStartSample(0);
    audioFileIn->setEndSample(-1);
    dialogs().error(textoParaOperador(kErroReproducao, e));
  }
}

void TfrmPesquisa::btnTocarClick() {
  if (const std::optional<QString> path = arquivoParaTocar())
    toca(*path, 0, std::nullopt);
}

void TfrmPesquisa::grdMarcacoesDblClick(const QModelIndex& indice) {
  if (!indice.isValid())
    return;
  const QStandardItem* item = qryMarcacoes->item(indice.row());
  const std::optional<QString> path = arquivoParaTocar();
  if (!item || !path)
    return;
  const QVariant inicio = item->data(kInicioRole), fim = item->data(kFimRole);
  // Negative starts become 0. Example: inicio 12.6 and fim 12.4 give de 13; fim rounds to 12,
  // which is not above 13, so playback runs to the end.
  const int de = inicio.isNull() ? 0 : std::max(0, qRound(inicio.toDouble()));
  std::optional<int> ate;
  // A segment without a sensible end plays on to the end of the recording.
  if (!fim.isNull() && qRound(fim.toDouble()) > de)
    ate = qRound(fim.toDouble());
  toca(*path, de, ate);
}

void TfrmPesquisa::btnPararClick() {
  audioOut->Stop(false);
  barProgresso->setValue(0);
  tmrSom->stop();
}

void TfrmPesquisa::btnVoltarClick() {
  // Jumps only while playing; in any other state the click does nothing.
  if (audioOut->Status() == tosPlaying)
    audioOut->Jump(-50);
}

void TfrmPesquisa::btnAvancarClick() {
  if (audioOut->Status() == tosPlaying)
    audioOut->Jump(50);
}

void TfrmPesquisa::grdDadosDblClick() {
  const int linha = linhaAtual();
  if (linha < 0)
    return;
  const qint64 id = qryDados->linha(linha).ataId;
  audioOut->Stop(false);
  // By key; when the record is gone the main window stays where it was.
  if (tblAtas && tblAtas->active())
    tblAtas->locate(QStringLiteral("ATA_ID"), id);
  // Closes the search window after positioning the main window's record.
  accept();
}

// ---- printed list ----

std::optional<RelatorioAtas> TfrmPesquisa::preparaRelatorio() {
  return preparaComProgresso();
}

std::optional<RelatorioAtas> TfrmPesquisa::preparaComProgresso() {
  // With no list open, a search on the current boxes runs first and any exception it throws
  // reaches the caller.
  if (!qryDados->aberto())
    btnPesquisarClick();
  // The rows and the title block both come from the search that is on screen.
  CabecalhoRelatorio cab = criteriosDaPesquisa_;
  cab.clienteNome = cliente.nome;
  cab.clienteFone = cliente.fone;
  cab.emitido = QDateTime::currentDateTime();

  // Shown only when the rows take a while; the list is read apart from the grid, which stays put.
  QProgressDialog progresso(QStringLiteral("Preparando a lista de atas..."),
                            QStringLiteral("Cancelar"), 0, 100, this);
  progresso.setWindowTitle(QStringLiteral("Lista de Atas"));
  progresso.setWindowModality(Qt::WindowModal);
  progresso.setMinimumDuration(400);
  progresso.setAutoClose(false);
  progresso.setAutoReset(false);
  auto avanca = [&](qint64 feito, qint64 total) {
    // Percent of rows read; for example, 30 of 120 gives 25. Returning false after Cancelar asks
    // linhasDoRelatorio to stop.
    progresso.setValue(total > 0 ? int(feito * 100 / total) : 0);
    return !progresso.wasCanceled();
  };
  std::optional<std::vector<LinhaRelatorio>> linhas =
      linhasDoRelatorio(dmDados->con, qryDados->criterios(), avanca);
  // No rows means the report was not built, and the caller just returns.
  if (!linhas)
    return std::nullopt;
  return RelatorioAtas(std::move(cab), std::move(*linhas));
}

void TfrmPesquisa::btnImprimirClick() {
  try {
    std::optional<RelatorioAtas> relatorio = preparaComProgresso();
    if (!relatorio)
      return;
    QPrinter impressora(QPrinter::HighResolution);
    impressora.setDocName(QStringLiteral("Lista de Atas"));
    impressora.setCreator(QStringLiteral("tavex Sound"));
    QPrintPreviewDialog visualizacao(&impressora, this);
    visualizacao.setWindowTitle(QStringLiteral("Lista de Atas"));
    visualizacao.resize(900, 700);
    std::exception_ptr falha;
    // Exceptions from painting are held in falha and rethrown once the preview closes, so they
    // reach the catch below instead of passing through Qt's signal.
    connect(&visualizacao, &QPrintPreviewDialog::paintRequested, this, [&](QPrinter* printer) {
      try {
        relatorio->imprime(*printer);
      } catch (...) {
        falha = std::current_exception();
      }
    });
    openModal(visualizacao);
    if (falha)
      std::rethrow_exception(falha);
  } catch (const std::exception& e) {
    dialogs().error(textoParaOperador(kErroRelatorio, e));
  }
}

void TfrmPesquisa::btnSalvarPdfClick() {
  try {
    std::optional<RelatorioAtas> relatorio = preparaComProgresso();
    if (!relatorio)
      return;
    FileRequest pedido;
    pedido.caption = QStringLiteral("Salvar a lista em PDF");
    pedido.folder = pastaExportar();
    pedido.filter = QStringLiteral("Documentos PDF|*.pdf");
    pedido.defaultExtension = QStringLiteral("pdf");
    // The suggested name is built from the report's emission time.
    pedido.fileName = nomePdfRelatorio(relatorio->cabecalho().emitido);
    const QString destino = dialogs().saveFile(pedido);
    if (destino.isEmpty())
      return;
    QProgressDialog progresso(QStringLiteral("Gravando a lista em PDF..."),
                              QStringLiteral("Cancelar"), 0, 100, this);
    progresso.setWindowTitle(QStringLiteral("Lista de Atas"));
    progresso.setWindowModality(Qt::WindowModal);
    progresso.setMinimumDuration(400);
    const std::optional<int> paginas =
        relatorio->salvaPdf(destino, [&](qint64 feito, qint64 total) {
          progresso.setValue(total > 0 ? int(feito * 100 / total) : 0);
          return !progresso.wasCanceled();
        });
    // Hidden before the message box, so the two never show together.
    progresso.reset();
    // An empty result gets no message.
    if (paginas)
      dialogs().inform(
          QStringLiteral("Lista salva em \"%1\" (%2 %3).")
              .arg(QDir::toNativeSeparators(destino))
              .arg(*paginas)
              .arg(*paginas == 1 ? QStringLiteral("página") : QStringLiteral("páginas")));
  } catch (const std::exception& e) {
    dialogs().error(textoParaOperador(kErroRelatorio, e));
  }
}

}  // namespace tavex
