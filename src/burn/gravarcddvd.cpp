/*
 * The window that burns minutes recordings to a CD or DVD, or writes them to an .iso file, through
 * the DiscWriter kit `burner`. AtasGravacaoModel holds the records loaded at start;
 * AtasGravacaoFiltro hides or sorts them for the grid; ticks reach the model only through
 * setSelecionado, whose callback keeps the size total and capacity warning current. Picking a
 * drive reads its readiness, information and speeds into the kit. "Gravar Disco" puts the ticked
 * files plus a generated index into the kit, asks for confirmation, prepares and starts the burn.
 * The kit's signals then drive the bars, a read-back verification and encerraGravacao, which
 * ejects, clears and saves the log. The image button switches the kit to its image writer for one
 * burn and voltaAoDrive switches it back.
 */
#include "burn/gravarcddvd.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/escritaatomica.h"
#include "common/programfolder.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/dialogs.h"
#include "core/errors.h"

namespace tavex {

using burn::AtaParaGravar;

namespace {

// Lead-ins for error boxes about the burn and about the image file.
const QString kErroGravacao = QStringLiteral("Ocorreu um erro enquanto gravávamos os arquivos: ");
const QString kErroImagem =
    QStringLiteral("Ocorreu um erro enquanto gravávamos a imagem dos arquivos de som: ");
// Background of ticked rows, across every column.
const QColor kCorSelecionado(225, 225, 225);
const QString kSemUnidade =
    QStringLiteral("Nenhuma unidade de CD/DVD encontrada; use \"Imagem .Iso\"");

// "code - text" from the kit's last operation, for error messages.
QString codigoETexto(const burn::DiscWriter& kit) {
  return QString::number(kit.LastError()) + QStringLiteral(" - ") + kit.LastErrorText();
}

// Row colour, then the tick picture (13 x 13, 11 pixels from the left, 2 from the top) in the
// first column.
class TickDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Fills the row colour itself for every column. Other columns are then drawn by the base class
  // without its own background brush, so the fill is not painted twice.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QVariant marcado = index.data(Qt::CheckStateRole);
    painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QColor>());
    if (index.column() != AtasGravacaoModel::Selecionado) {
      QStyleOptionViewItem opt(option);
      opt.backgroundBrush = Qt::NoBrush;
      QStyledItemDelegate::paint(painter, opt, index);
      return;
    }
    // Only the tick column has a check state; any other index in this column draws nothing more.
    if (!marcado.isValid())
      return;
    QStyleOptionButton box;
    box.rect = QRect(option.rect.left() + 11, option.rect.top() + 2, 13, 13);
    // Checked draws the ticked box; any other state draws it empty.
    box.state = QStyle::State_Enabled |
                (marcado.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    const QWidget* w = option.widget;
    (w ? w->style() : QApplication::style())
        ->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, w);
  }
};

}  // namespace

// ---- record list ----

void AtasGravacaoModel::setAtas(QList<AtaParaGravar> atas) {
  // A model reset makes the filter and the grid reload everything. It calls no selection callback,
  // so the total is not touched.
  beginResetModel();
  atas_ = std::move(atas);
  endResetModel();
}

void AtasGravacaoModel::setSelecionado(int row, bool selecionado) {
  // An out-of-range row or an unchanged state returns before the callback. Setting a ticked row
  // ticked again therefore cannot add its size twice.
  if (row < 0 || row >= atas_.size() || atas_[row].selecionado == selecionado)
    return;
  atas_[row].selecionado = selecionado;
  // The whole row changes because the background colour of every column follows the tick.
  emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
  // Called after the flag changes, so the callback reads the new state.
  if (onSelecionadoChange)
    onSelecionadoChange(row);
}

int AtasGravacaoModel::rowCount(const QModelIndex& parent) const {
  // A flat list: no index has children.
  return parent.isValid() ? 0 : int(atas_.size());
}

int AtasGravacaoModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant AtasGravacaoModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= atas_.size())
    return {};
  const AtaParaGravar& a = atas_[index.row()];
  // The background answers for every column, so the delegate can fill each cell with the row's
  // colour.
  if (role == Qt::BackgroundRole)
    return a.selecionado ? kCorSelecionado : QColor(Qt::white);
  // Only the tick column answers a check state; the other columns get no box from the delegate.
  if (role == Qt::CheckStateRole && index.column() == Selecionado)
    return a.selecionado ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && index.column() == Tamanho)
    return int(Qt::AlignRight | Qt::AlignVCenter);
  // Typed values for sorting: bools, dates and doubles compare by value, strings through the
  // collator in the filter.
  if (role == SortRole) {
    switch (index.column()) {
      case Selecionado:
        return a.selecionado;
      case Numero:
        return a.numero;
      case Data:
        return a.data;
      case Classificacao:
        return a.classificacao;
      case Obs:
        return a.obs;
      case Tamanho:
        // Records without a recording sort as -1, below a recording of 0 bytes.
        return a.temGravacao() ? a.tamanho : -1.0;
      default:
        return {};
    }
  }
  if (role != Qt::DisplayRole)
    return {};
  switch (index.column()) {
    case Numero:
      return a.numero;
    case Data:
      return a.data.isValid() ? a.data.toString(QStringLiteral("dd/MM/yyyy")) : QString();
    case Classificacao:
      return a.classificacao;
    case Obs:
      return a.obs;
    case Tamanho:
      return burn::tamanhoNaLista(a);
    default:
      // Covers the tick column and any column past the known ones.
      return QString();  // the tick column shows a picture, no text
  }
}

QVariant AtasGravacaoModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  static const char* const titulos[] = {" ",           "Número", "Data", "Classificação",
                                        "Observações", "Tamanho"};
  // A section outside the columns gets no title.
  return section >= 0 && section < ColumnCount ? QString::fromUtf8(titulos[section]) : QVariant();
}

void AtasGravacaoFiltro::setSomenteComGravacao(bool somente) {
  // An unchanged setting skips the re-filter.
  if (somente == somenteComGravacao_)
    return;
  somenteComGravacao_ = somente;
  invalidateFilter();
}

bool AtasGravacaoFiltro::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (!somenteComGravacao_)
    return true;
  const auto* lista = static_cast<const AtasGravacaoModel*>(sourceModel());
  // Relies on the source model being AtasGravacaoModel, as montaJanela sets it. The bounds test
  // guards a row past the list.
  return sourceRow < lista->atas().size() && lista->atas()[sourceRow].temGravacao();
}

bool AtasGravacaoFiltro::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = left.data(AtasGravacaoModel::SortRole);
  const QVariant b = right.data(AtasGravacaoModel::SortRole);
  // Only the left value's type is tested. One column's SortRole always gives one type, so both
  // sides match.
  if (a.typeId() == QMetaType::QString) {
    // "2/2015" before "10/2015", accents and case as the clerk reads them.
    static const QCollator collator = [] {
      QCollator c{QLocale()};
      c.setNumericMode(true);
      c.setCaseSensitivity(Qt::CaseInsensitive);
      return c;
    }();
    return collator.compare(a.toString(), b.toString()) < 0;
  }
  // Dates, bools and sizes compare by value; a null value from an unknown column is never Less.
  return QVariant::compare(a, b) == QPartialOrdering::Less;
}

// ---- window ----

TfrmGravarCdDvd::TfrmGravarCdDvd(QWidget* parent) : TfrmBaseSom(parent) {
  // The widgets exist before any connection and before FormCreate fills them.
  montaJanela();
  connect(&burner, &burn::DiscWriter::OnProcess, this, &TfrmGravarCdDvd::burnerProcess);
  connect(&burner, &burn::DiscWriter::OnBurnDone, this, &TfrmGravarCdDvd::burnerBurnDone);
  connect(&burner, &burn::DiscWriter::OnVerifyProcess, this, &TfrmGravarCdDvd::burnerVerifyProcess);
  connect(&burner, &burn::DiscWriter::OnVerifyDone, this, &TfrmGravarCdDvd::burnerVerifyDone);
  connect(&burner, &burn::DiscWriter::OnWaitBegin, this, &TfrmGravarCdDvd::burnerWaitBegin);
  connect(&burner, &burn::DiscWriter::OnWaitProcess, this, &TfrmGravarCdDvd::burnerWaitProcess);
  connect(&burner, &burn::DiscWriter::OnWaitEnd, this, &TfrmGravarCdDvd::burnerWaitEnd);
  // Called after the connections, so the drive scan inside it already shows its wait box.
  FormCreate();
}

TfrmGravarCdDvd::~TfrmGravarCdDvd() {
  // Balances a wait cursor still set if the window goes while busy.
  if (cursorOcupado_)
    QApplication::restoreOverrideCursor();
}

void TfrmGravarCdDvd::montaJanela() {
  setWindowTitle(QStringLiteral("Gravação de CD ou DVD"));
  // Clearing the fixed-size hint, together with the size grip, lets the window be resized.
  setWindowFlags(windowFlags() & ~Qt::MSWindowsFixedSizeDialogHint);
  setSizeGripEnabled(true);
  // Wide enough for the bottom bar with "Abortar" shown and the total of a full DVD.
  setMinimumSize(790, 524);
  resize(820, 560);

  auto* raiz = new QVBoxLayout(this);
  auto* topo = new QHBoxLayout;
  raiz->addLayout(topo);

  grpOpcoes = new QGroupBox(QStringLiteral("  Opções de Gravação  "));
  auto* opcoes = new QVBoxLayout(grpOpcoes);
  lblDrive = new QLabel(QStringLiteral("Drive"));
  opcoes->addWidget(lblDrive);
  cmbDrive = new QComboBox;
  cmbDrive->setMinimumWidth(280);
  opcoes->addWidget(cmbDrive);
  lblVelocidade = new QLabel(QStringLiteral("Velocidade"));
  opcoes->addWidget(lblVelocidade);
  cmbVelocidade = new QComboBox;
  opcoes->addWidget(cmbVelocidade);
  // Stands in for the two lists on a machine without a drive.
  lblSemUnidade = new QLabel(kSemUnidade);
  lblSemUnidade->setWordWrap(true);
  lblSemUnidade->setAlignment(Qt::AlignCenter);
  lblSemUnidade->setMinimumWidth(280);
  lblSemUnidade->hide();
  opcoes->addWidget(lblSemUnidade, 1);
  topo->addWidget(grpOpcoes, 1);

  grpDisco = new QGroupBox(QStringLiteral("  Disco  "));
  auto* disco = new QVBoxLayout(grpDisco);
  btnCarregar = new QPushButton(QStringLiteral("Carregar"));
  btnEjetar = new QPushButton(QStringLiteral("Ejetar"));
  disco->addWidget(btnCarregar);
  disco->addWidget(btnEjetar);
  disco->addStretch();
  topo->addWidget(grpDisco);

  grpGravar = new QGroupBox(QStringLiteral("  Gravar  "));
  auto* gravar = new QHBoxLayout(grpGravar);
  // Tool buttons with a 32-pixel icon over the text, added straight to the "Gravar" box.
  auto botao = [&](const QString& texto, QStyle::StandardPixmap figura) {
    auto* b = new QToolButton;
    b->setText(texto);
    b->setIcon(style()->standardIcon(figura));
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setMinimumSize(96, 72);
    gravar->addWidget(b);
    return b;
  };
  btnGravarDisco = botao(QStringLiteral("Gravar Disco"), QStyle::SP_DriveCDIcon);
  btnGravarIso = botao(QStringLiteral("Imagem .Iso"), QStyle::SP_DialogSaveButton);
  topo->addWidget(grpGravar);

  auto* faixa = new QHBoxLayout;
  chkSomenteComGravacao = new QCheckBox(QStringLiteral("Somente atas com gravação"));
  faixa->addWidget(chkSomenteComGravacao);
  faixa->addStretch();
  // The ticked total against a CD and a DVD, before "Gravar Disco" is pressed.
  lblAviso = new QLabel;
  lblAviso->setStyleSheet(QStringLiteral("QLabel { color: #a61b0f; font-weight: bold; }"));
  lblAviso->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblAviso->hide();
  faixa->addWidget(lblAviso);
  raiz->addLayout(faixa);

  filtro = new AtasGravacaoFiltro(this);
  filtro->setSourceModel(&cdsAtas);
  filtro->setSortRole(AtasGravacaoModel::SortRole);
  grdDados = new QTableView;
  grdDados->setModel(filtro);
  // As loaded (by date, then number) until a header is clicked.
  grdDados->horizontalHeader()->setSortIndicatorShown(false);
  // Section -1 means no sort column, so the order from carregaAtas stays until a header is
  // clicked.
  grdDados->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  grdDados->setSortingEnabled(true);
  connect(grdDados->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this] { grdDados->horizontalHeader()->setSortIndicatorShown(true); });
  // Lets eventFilter catch the space bar on the grid.
  grdDados->installEventFilter(this);
  grdDados->setItemDelegate(new TickDelegate(grdDados));
  // No cell editing: ticks change only through clicks, the space bar and the menu handled below.
  grdDados->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdDados->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdDados->setSelectionMode(QAbstractItemView::SingleSelection);
  grdDados->verticalHeader()->hide();
  grdDados->verticalHeader()->setDefaultSectionSize(19);
  const QFontMetrics fm(font());
  const int caractere = fm.averageCharWidth();
  grdDados->setColumnWidth(AtasGravacaoModel::Selecionado, 34);
  grdDados->setColumnWidth(AtasGravacaoModel::Numero, 20 * caractere);
  grdDados->setColumnWidth(AtasGravacaoModel::Data,
                           fm.horizontalAdvance(QStringLiteral("00/00/0000")) + 16);
  grdDados->setColumnWidth(AtasGravacaoModel::Classificacao, 16 * caractere);
  grdDados->setColumnWidth(AtasGravacaoModel::Obs, 30 * caractere);
  grdDados->setColumnWidth(AtasGravacaoModel::Tamanho, 20 * caractere);
  grdDados->horizontalHeader()->setStretchLastSection(true);
  grdDados->setContextMenuPolicy(Qt::ActionsContextMenu);
  popGrid = new QMenu(this);
  auto acao = [&](const QString& texto, const QKeySequence& atalho) {
    auto* a = new QAction(texto, this);
    a->setShortcut(atalho);
    // Each action is also added to the window, so its shortcut works wherever the focus is inside
    // it.
    a->setShortcutContext(Qt::WindowShortcut);
    popGrid->addAction(a);
    grdDados->addAction(a);
    addAction(a);
    return a;
  };
  SelecionarTodos1 = acao(QStringLiteral("Selecionar Todos"), QKeySequence(Qt::CTRL | Qt::Key_T));
  InverterSeleo1 = acao(QStringLiteral("Inverter Seleção"), QKeySequence(Qt::CTRL | Qt::Key_I));
  Desmarcartodos1 = acao(QStringLiteral("Desmarcar todos"), QKeySequence(Qt::CTRL | Qt::Key_D));
  raiz->addWidget(grdDados, 1);

  auto* barra = new QHBoxLayout;
  barra->addWidget(new QLabel(QStringLiteral("  Progresso: ")));
  barProgresso = new QProgressBar;
  barProgresso->setRange(0, 100);
  barProgresso->setValue(0);
  barProgresso->setMinimumWidth(110);
  barra->addWidget(barProgresso, 1);
  lblTempoPassado = new QLabel(QStringLiteral("Tempo de gravação"));
  lblTempoPassado->setAlignment(Qt::AlignCenter);
  lblTempoPassado->setMinimumWidth(fm.horizontalAdvance(lblTempoPassado->text()) + 12);
  barra->addWidget(lblTempoPassado);
  lblTamanho = new QLabel(QStringLiteral("Tamanho"));
  lblTamanho->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblTamanho->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("Tamanho dos dados: 99.999 MB")) +
                              8);
  barra->addWidget(lblTamanho);
  btnAbortar = new QPushButton(QStringLiteral("Abortar"));
  btnAbortar->setStyleSheet(
      QStringLiteral("QPushButton { color: white; background: #c0392b; "
                     "font-weight: bold; padding: 3px 10px; }"));
  btnAbortar->hide();
  barra->addWidget(btnAbortar);
  barra->addWidget(new QLabel(QStringLiteral("Buffer : ")));
  barBuffer = new QProgressBar;
  barBuffer->setRange(0, 100);
  barBuffer->setValue(0);
  barBuffer->setFixedWidth(90);
  barra->addWidget(barBuffer);
  raiz->addLayout(barra);

  // `activated` fires only on the user's choice, not on setCurrentIndex. That is why the code
  // below calls the handlers itself after setting an index.
  connect(cmbDrive, &QComboBox::activated, this, &TfrmGravarCdDvd::cmbDriveChange);
  connect(cmbVelocidade, &QComboBox::activated, this, &TfrmGravarCdDvd::cmbVelocidadeChange);
  connect(btnCarregar, &QPushButton::clicked, this, &TfrmGravarCdDvd::btnCarregarClick);
  connect(btnEjetar, &QPushButton::clicked, this, &TfrmGravarCdDvd::btnEjetarClick);
  connect(btnGravarDisco, &QToolButton::clicked, this, &TfrmGravarCdDvd::btnGravarDiscoClick);
  connect(btnGravarIso, &QToolButton::clicked, this, &TfrmGravarCdDvd::btnGravarIsoClick);
  connect(btnAbortar, &QPushButton::clicked, this, &TfrmGravarCdDvd::btnAbortarClick);
  connect(grdDados, &QTableView::clicked, this, &TfrmGravarCdDvd::grdDadosCellClick);
  // The filter's setter ignores an unchanged value.
  connect(chkSomenteComGravacao, &QCheckBox::toggled, this,
          [this](bool somente) { filtro->setSomenteComGravacao(somente); });
  connect(SelecionarTodos1, &QAction::triggered, this, &TfrmGravarCdDvd::SelecionarTodos1Click);
  connect(InverterSeleo1, &QAction::triggered, this, &TfrmGravarCdDvd::InverterSeleo1Click);
  connect(Desmarcartodos1, &QAction::triggered, this, &TfrmGravarCdDvd::Desmarcartodos1Click);
}

void TfrmGravarCdDvd::FormCreate() {
  // Nothing is ticked yet, so the total starts at zero.
  fTamanhoTotal = 0;
  // When activation fails, the kit stays inactive and atualizaBotoesDeUnidade leaves the drive
  // buttons off.
  burner.setActive(true);
  if (burner.LastError() != 0) {
    logErro(QStringLiteral("A inicialização do componente de gravação falhou.\nError Code: ") +
            codigoETexto(burner));
    atualizaBotoesDeUnidade();
    return;
  }
  cmbDrive->clear();
  // A failure without an error code shows no box.
  if (!burner.GetDevices() && burner.LastError() != 0)
    dialogs().error(QString::number(burner.LastError()) + QStringLiteral(" (") +
                    burner.LastErrorText() + QStringLiteral(")"));
  for (int i = 1; i <= burner.DeviceCount(); ++i)
    cmbDrive->addItem(burner.GetDevicesEntry(i));
  // Without any device, the explanatory label replaces both lists.
  if (burner.DeviceCount() == 0)
    mostraSemUnidade();
  // A single device is chosen and read at once. With more than one, none is chosen, and the drive
  // buttons stay off until the clerk picks one.
  if (burner.DeviceCount() == 1) {
    cmbDrive->setCurrentIndex(0);
    cmbDriveChange();
  } else {
    cmbDrive->setCurrentIndex(-1);
  }
  atualizaBotoesDeUnidade();
  // Without a data module, an empty connection is passed, and the query in carregaAtas fails with
  // BurnError.
  cdsAtas.setAtas(burn::carregaAtas(dmDados ? dmDados->con : QSqlDatabase()));
  // Only now: loading does not touch the total.
  cdsAtas.onSelecionadoChange = [this](int row) { cdsAtasselecionadoChange(row); };
}

// Ticks the first record with this id and brings it into view. An unknown id changes nothing.
void TfrmGravarCdDvd::check(qint64 pId) {
  const auto& atas = cdsAtas.atas();
  for (int i = 0; i < atas.size(); ++i)
    if (atas[i].id == pId) {
      cdsAtas.setSelecionado(i, true);
      // A record hidden by the filter maps to an invalid index. It is still ticked, but no row is
      // selected.
      const QModelIndex naGrade = filtro->mapFromSource(cdsAtas.index(i, 0));
      if (naGrade.isValid()) {
        grdDados->selectRow(naGrade.row());
        grdDados->scrollTo(naGrade);
      }
      return;
    }
}

void TfrmGravarCdDvd::mostraSemUnidade() {
  // Set once and never cleared, so the drive buttons stay off for the window's life.
  semUnidade_ = true;
  lblDrive->hide();
  cmbDrive->hide();
  lblVelocidade->hide();
  cmbVelocidade->hide();
  lblSemUnidade->show();
}

// "Carregar", "Ejetar" and "Gravar Disco" act on the drive chosen in the list: without one they
// could only fail.
void TfrmGravarCdDvd::atualizaBotoesDeUnidade() {
  // All three are needed: a machine with drives, a drive chosen in the list, and an active kit.
  const bool temUnidade = !semUnidade_ && cmbDrive->currentIndex() >= 0 && burner.Active();
  btnCarregar->setEnabled(temUnidade);
  btnEjetar->setEnabled(temUnidade);
  btnGravarDisco->setEnabled(temUnidade);
}

void TfrmGravarCdDvd::cmbDriveChange() {
  atualizaBotoesDeUnidade();
  // The list counts from 0 and the kit from 1.
  const int n = cmbDrive->currentIndex() + 1;
  // When the drive is not ready, the burn device and speeds stay as they were before the choice.
  if (!burner.GetDeviceReady(n)) {
    // The kit's reason (no disc, a closed disc, a missing folder) after the drive's name.
    const QString motivo = burner.LastErrorText();
    logErro(QStringLiteral("O dispositivo selecionado não está pronto! (") +
            cmbDrive->currentText() + QStringLiteral(")") +
            (motivo.isEmpty() ? QString() : QStringLiteral("\n") + motivo));
    return;
  }
  // n comes from the list, so it lies within the kit's device count.
  burner.setBurnDevice(n);
  // A failure without an error code returns quietly.
  if (!burner.GetDeviceInfo(n)) {
    if (burner.LastError() != 0)
      logErro(QStringLiteral("Erro ao ler as informações do dispositivo: ") + codigoETexto(burner));
    return;
  }
  // The speed list is rebuilt only when the read succeeds; otherwise the old entries stay.
  if (burner.GetSpeeds(0)) {
    cmbVelocidade->clear();
    for (int i = 1; i <= burner.BurnSpeedCount(); ++i) {
      const QString texto = burner.SpeedToText(burner.GetBurnSpeedsEntry(i));
      // A drive that reports no speeds writes as fast as it can.
      cmbVelocidade->addItem(texto.isEmpty() ? QStringLiteral("Máxima") : texto);
    }
    // The first entry is the fastest. It is applied here because setting the index does not emit
    // `activated`.
    cmbVelocidade->setCurrentIndex(0);
    cmbVelocidadeChange();
  } else if (burner.LastError() != 0) {
    logErro(QStringLiteral("Erro ao ler as velocidades do dispositivo: ") + codigoETexto(burner));
  }
}

void TfrmGravarCdDvd::cmbVelocidadeChange() {
  // 1-based position in the list the kit read last. A failure without a code is not reported.
  if (!burner.setBurnSpeed(cmbVelocidade->currentIndex() + 1) && burner.LastError() != 0)
    logErro(QStringLiteral("Erro ao definir a velocidade de gravação do dispositivo: ") +
            codigoETexto(burner));
}

void TfrmGravarCdDvd::btnCarregarClick() {
  // Acts on the kit's burn device, which the drive list and the image button set.
  if (!burner.CloseDevice(burner.BurnDevice()))
    logErro(QStringLiteral("Erro ao fechar a bandeja: ") + codigoETexto(burner));
}

void TfrmGravarCdDvd::btnEjetarClick() {
  if (!burner.EjectDevice(burner.BurnDevice()))
    logErro(QStringLiteral("Erro ao abrir a bandeja: ") + codigoETexto(burner));
}

void TfrmGravarCdDvd::btnGravarDiscoClick() {
  // Reached by a shortcut too: without a chosen drive nothing is asked that would only fail.
  if (!btnGravarDisco->isEnabled())
    return;
  gravarDisco();
}

int TfrmGravarCdDvd::linhaDaLista(const QModelIndex& index) const {
  // Maps an index from the grid, through the filter, or from the model itself to a model row; any
  // other model gives -1.
  if (!index.isValid())
    return -1;
  if (index.model() == filtro)
    return filtro->mapToSource(index).row();
  return index.model() == &cdsAtas ? index.row() : -1;
}

QList<int> TfrmGravarCdDvd::linhasVisiveis() const {
  QList<int> linhas;
  // The rows the grid shows, in its sorted order, as model rows.
  for (int i = 0; i < filtro->rowCount(); ++i)
    linhas << filtro->mapToSource(filtro->index(i, 0)).row();
  return linhas;
}

void TfrmGravarCdDvd::grdDadosCellClick(const QModelIndex& index) {
  const int row = linhaDaLista(index);
  // Only a click in the tick column toggles, and never while busy.
  if (row >= 0 && index.column() == AtasGravacaoModel::Selecionado && !ocupado())
    cdsAtas.setSelecionado(row, !cdsAtas.atas()[row].selecionado);
}

// The menu works on the rows the grid shows: with the filter on, a record without a recording
// is neither ticked nor unticked by it.
void TfrmGravarCdDvd::SelecionarTodos1Click() {
  // Each change goes through setSelecionado, so the total follows row by row.
  if (ocupado())
    return;
  for (int i : linhasVisiveis())
    if (!cdsAtas.atas()[i].selecionado)
      cdsAtas.setSelecionado(i, true);
}

void TfrmGravarCdDvd::InverterSeleo1Click() {
  if (ocupado())
    return;
  for (int i : linhasVisiveis())
    cdsAtas.setSelecionado(i, !cdsAtas.atas()[i].selecionado);
}

void TfrmGravarCdDvd::Desmarcartodos1Click() {
  if (ocupado())
    return;
  for (int i : linhasVisiveis())
    if (cdsAtas.atas()[i].selecionado)
      cdsAtas.setSelecionado(i, false);
}

// Space ticks or unticks the grid's current row, as a click on its tick does.
bool TfrmGravarCdDvd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grdDados && event->type() == QEvent::KeyPress) {
    const auto* tecla = static_cast<QKeyEvent*>(event);
    if (tecla->key() == Qt::Key_Space && tecla->modifiers() == Qt::NoModifier) {
      const int row = linhaDaLista(grdDados->currentIndex());
      if (row >= 0 && !ocupado())
        cdsAtas.setSelecionado(row, !cdsAtas.atas()[row].selecionado);
      return true;
    }
  }
  return TfrmBaseSom::eventFilter(watched, event);
}

void TfrmGravarCdDvd::cdsAtasselecionadoChange(int row) {
  const AtaParaGravar& a = cdsAtas.atas()[row];
  // Adds or removes that record's size: with 300 MB ticked, unticking a 120 MB record leaves 180
  // MB. A record without audio has size 0, so it never moves the total.
  setTamanhoTotal(fTamanhoTotal + (a.selecionado ? a.tamanho : -a.tamanho));
}

void TfrmGravarCdDvd::setTamanhoTotal(double total) {
  fTamanhoTotal = total;
  // The label and the warning are refreshed together with the stored total.
  lblTamanho->setText(QStringLiteral("Tamanho dos dados: ") + burn::textoMegabytes(total));
  const QString aviso = burn::avisoCapacidade(total);
  lblAviso->setText(aviso);
  lblAviso->setVisible(!aviso.isEmpty());
}

void TfrmGravarCdDvd::log(const QString& s, bool pShowMessage) {
  // Every line reaches the log; only the ones asked for also show a message box.
  fLog.adiciona(s);
  if (pShowMessage)
    dialogs().inform(s);
}

void TfrmGravarCdDvd::logErro(const QString& s) {
  // Errors are always both logged and shown.
  fLog.adiciona(s);
  dialogs().error(s);
}

void TfrmGravarCdDvd::salvaLog() {
  // What the libraries said in their own words, for whoever reads the log after a failure.
  const QStringList originais = burn::DiscWriter::textosOriginais();
  if (!originais.isEmpty())
    fLog.adiciona(QStringLiteral("Detalhes técnicos: ") + originais.join(QStringLiteral("; ")));
  try {
    // An installed system keeps the logs in the user's own data folder, made on first use.
    const QString pasta = logFolder();
    // Creating the folder first lets the first save succeed.
    QDir().mkpath(pasta);
    // salva empties fLog when it succeeds. Its BurnError is caught below and shown.
    fLog.salva(pasta);
  } catch (const std::exception& e) {
    dialogs().error(QString::fromUtf8(e.what()));
  }
}

void TfrmGravarCdDvd::adicionarArquivosAoCD() {
  // What is written is what is ticked now: a file added by an earlier attempt that was refused
  // and then unticked does not reach the disc.
  burner.ClearAll();
  // Also drops the items to verify and the previous index folder, deleting its files.
  gravados_.clear();
  indice_.reset();
  // Only paths that pass the folder check under pastaSom reach the kit.
  const burn::SelecaoParaGravar selecao = burn::separaSelecionadas(cdsAtas.atas(), pastaSom());
  // The ticked records that stay out are named in the log and in the confirmation.
  for (const burn::AtaDeFora& f : selecao.deFora)
    log(burn::identificaAta(*f.ata) + QStringLiteral(" fica fora do disco: ") + f.motivo +
            QLatin1Char('.'),
        false);
  // Kept for the confirmation question in gravarDisco.
  deFora_ = burn::textoDeFora(selecao.deFora);
  // Counts files found, not files added. If every AddFile fails, the "Selecione" message is not
  // shown.
  const bool achou = !selecao.arquivos.isEmpty();
  QList<const AtaParaGravar*> noDisco;
  for (const burn::ArquivoParaGravar& arquivo : selecao.arquivos) {
    const AtaParaGravar& a = *arquivo.ata;
    const QString& path = arquivo.caminho;
    // "\\" puts the file in the disc's root under its own name.
    if (burner.AddFile(path, QStringLiteral("\\"), a.nomearquivo)) {
      log(QStringLiteral("O arquivo ") + path +
              QStringLiteral(" foi adicionado ao disco com sucesso"),
          false);
      // Each added recording is read back later against its source and stored digest.
      gravados_ << burn::VerifyItem{a.nomearquivo, path, a.md5};
      noDisco << &a;
    } else {
      logErro(QStringLiteral("O arquivo ") + path +
              QStringLiteral(" não pôde ser adicionado ao disco: ") + codigoETexto(burner));
    }
  }
  // An index is made only when at least one recording went in.
  if (!noDisco.isEmpty())
    adicionaIndice(noDisco);
  if (!achou)
    dialogs().inform(QStringLiteral("Selecione um arquivo."));
}

void TfrmGravarCdDvd::adicionaIndice(const QList<const AtaParaGravar*>& atas) {
  // The folder must outlive the burn and the verification, which reads the index files back as
  // sources. encerraGravacao or the next attempt resets it, and its files go with it.
  indice_ = std::make_unique<QTemporaryDir>();
  if (!indice_->isValid()) {
    logErro(QStringLiteral("O índice do disco não pôde ser criado: ") + indice_->errorString());
    indice_.reset();
    return;
  }
  const QDateTime agora = QDateTime::currentDateTime();
  // One timestamp, so both index files state the same time.
  const QList<QPair<QString, QByteArray>> arquivos{
      {burn::kIndiceHtml, burn::indiceHtml(atas, cliente.nome, agora)},
      {burn::kIndiceTxt, burn::indiceTexto(atas, cliente.nome, agora)}};
  for (const auto& [nome, conteudo] : arquivos) {
    const QString path = indice_->filePath(nome);
    try {
      gravaArquivoAtomico(path, conteudo);
    } catch (const ErroGravacao& e) {
      logErro(QStringLiteral("O índice do disco não pôde ser criado: ") + e.message());
      // A failed file is skipped; the other index file may still go in.
      continue;
    }
    if (burner.AddFile(path, QStringLiteral("\\"), nome)) {
      log(QStringLiteral("O índice ") + nome + QStringLiteral(" foi adicionado ao disco"), false);
      // No stored digest, so the verification compares the index only with its source file.
      gravados_ << burn::VerifyItem{nome, path, QString()};
    } else {
      logErro(QStringLiteral("O índice ") + nome +
              QStringLiteral(" não pôde ser adicionado ao disco: ") + codigoETexto(burner));
    }
  }
}

void TfrmGravarCdDvd::gravarDisco() {
  try {
    adicionarArquivosAoCD();
    // Asks about the ticked total as the label shows it. That total also counts ticked records
    // that stay out.
    QString pergunta = QStringLiteral("Confirma a gravação de ") +
                       burn::textoMegabytes(fTamanhoTotal) + QStringLiteral("?");
    const QString aviso = burn::avisoCapacidade(fTamanhoTotal);
    if (!aviso.isEmpty())
      pergunta += QStringLiteral("\n\n") + aviso;
    if (!deFora_.isEmpty())
      pergunta += QStringLiteral("\n\n") + deFora_;
    // A "no" starts nothing, but the log of the files added is still saved below.
    if (dialogs().ask(pergunta)) {
      // A failure without an error code is not reported.
      if (!burner.Prepare()) {
        if (burner.LastError() != 0)
          logErro(QStringLiteral("Ocorreu um erro enquanto preparávamos a gravação: ") +
                  codigoETexto(burner));
      } else {
        log(burner.imageDeviceEnabled() ? QStringLiteral("Iniciando gravação da imagem")
                                        : QStringLiteral("Iniciando gravação de CD/DVD"),
            false);
        // Started before Burn so the elapsed time covers the whole write.
        fInicioGravacao.start();
        if (!burner.Burn()) {
          if (burner.LastError() != 0)
            logErro(kErroGravacao + codigoETexto(burner));
        } else {
          // From here on, the window counts as busy until encerraGravacao.
          fOcupado = true;
          fBurning = true;
          barProgresso->setValue(0);
          barBuffer->setValue(0);
          setControlesGravando(true);
        }
      }
    }
  } catch (const std::exception& e) {
    logErro(errorBoxText(kErroGravacao, e));
  }
  // Saved after every attempt, declined or failed; encerraGravacao saves the rest of a burn that
  // ran.
  salvaLog();
}

void TfrmGravarCdDvd::setControlesGravando(bool gravando) {
  // Abortar is shown only while writing. The other boxes and the grid are locked meanwhile.
  btnAbortar->setVisible(gravando);
  grpOpcoes->setEnabled(!gravando);
  grpDisco->setEnabled(!gravando);
  grpGravar->setEnabled(!gravando);
  grdDados->setEnabled(!gravando);
  // The flag keeps every setOverrideCursor paired with exactly one restore.
  if (gravando && !cursorOcupado_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorOcupado_ = true;
  } else if (!gravando && cursorOcupado_) {
    QApplication::restoreOverrideCursor();
    cursorOcupado_ = false;
  }
}

void TfrmGravarCdDvd::burnerProcess(float Percent, float DeviceBuffer, float Cache,
                                    double BytesWritten, double ImageSize) {
  // Percentages are truncated for the bars: 42.9 shows as 42.
  barProgresso->setValue(int(Percent));
  barBuffer->setValue(int(DeviceBuffer));
  // Whole seconds since Burn started; 3725 s reads "01:02:05".
  const qint64 s = fInicioGravacao.isValid() ? fInicioGravacao.elapsed() / 1000 : 0;
  lblTempoPassado->setText(QStringLiteral("%1:%2:%3")
                               .arg(s / 3600, 2, 10, QLatin1Char('0'))
                               .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                               .arg(s % 60, 2, 10, QLatin1Char('0')));
  const QLocale l;
  // Two decimals, padded to five characters, so the logged columns line up.
  auto n52 = [&](float v) { return l.toString(double(v), 'f', 2).rightJustified(5); };
  // Every progress report adds a line to the log, at the kit's polling interval.
  log(QStringLiteral("Processando: Percent=%1, DeviceBuffer=%2, Cache=%3, BytesWritten=%4, "
                     "ImageSize=%5")
          .arg(n52(Percent), n52(DeviceBuffer), n52(Cache), l.toString(BytesWritten, 'f', 6),
               l.toString(ImageSize, 'f', 6)),
      false);
  // The kit reports from the event loop, so "Abortar" stays usable without more.
}

void TfrmGravarCdDvd::burnerBurnDone(const QString& error) {
  QApplication::beep();
  // Compared with the kit's fixed text, which is the one text of OnBurnDone that is not
  // Portuguese.
  if (error == burn::kAbortedByUser)
    log(QStringLiteral("Processo de gravação cancelado pelo usuário"), true);
  else if (!error.isEmpty())
    logErro(QStringLiteral("Processo de gravação finalizado, mas com erros: ") + error);
  else
    log(QStringLiteral("Processo de gravação finalizado."), true);

  // Read everything back before the tray opens.
  if (error.isEmpty() && !gravados_.isEmpty()) {
    // Verification runs only after a clean burn that added files. While it runs, encerraGravacao
    // and the eject wait for OnVerifyDone.
    if (burner.Verify(gravados_)) {
      verificando_ = true;
      // The window stays busy; only the writing phase has ended.
      fBurning = false;
      lblTempoPassado->setText(QStringLiteral("Verificando..."));
      barProgresso->setValue(0);
      // Abortar now stops the verification; btnAbortarClick tells the two phases apart by
      // verificando_.
      btnAbortar->setVisible(true);
      btnAbortar->setEnabled(true);
      return;
    }
    // The burn still ends as a success below, so a written disc is ejected even unverified.
    logErro(QStringLiteral("A verificação não pôde ser feita: ") + codigoETexto(burner));
  }
  // Only a clean burn opens the tray.
  encerraGravacao(error.isEmpty());
}

void TfrmGravarCdDvd::burnerVerifyProcess(float percent) {
  barProgresso->setValue(int(percent));
}

void TfrmGravarCdDvd::burnerVerifyDone(const burn::VerifyReport& report) {
  verificando_ = false;
  // The label keeps the outcome once the box is closed.
  QString fim;
  // Checked in this order: cancelled, unreadable medium, differences, then a clean result.
  if (report.aborted) {
    fim = QStringLiteral("Verificação cancelada");
    log(QStringLiteral("Verificação cancelada pelo usuário."), true);
  } else if (!report.error.isEmpty()) {
    fim = QStringLiteral("Verificação falhou");
    logErro(QStringLiteral("A verificação falhou: ") + report.error);
  } else if (report.problems.isEmpty()) {
    fim = QStringLiteral("Verificação concluída");
    log(QStringLiteral("Verificação concluída: %1 arquivos conferidos.").arg(report.checked), true);
  } else {
    fim = QStringLiteral("Verificação com diferenças");
    for (const QString& p : report.problems)
      log(QStringLiteral("Verificação: ") + p, false);
    // With 2 differences and 5 matches it reads "2 de 7 arquivos".
    logErro(QStringLiteral("A verificação encontrou diferenças em %1 de %2 arquivos:\n")
                .arg(report.problems.size())
                .arg(report.problems.size() + report.checked) +
            report.problems.join(QLatin1Char('\n')));
  }
  lblTempoPassado->setText(fim);
  // Ends as a success whatever the verification found, because the write itself succeeded, so the
  // tray opens.
  encerraGravacao(true);
}

void TfrmGravarCdDvd::burnerWaitBegin(const QString& what) {
  esperando_ = true;
  habilitadosAntesDaEspera_.clear();
  // Remembers each control's enabled state so burnerWaitEnd restores it exactly, whether a burn
  // locked it or not.
  for (QWidget* w : {static_cast<QWidget*>(grpOpcoes), static_cast<QWidget*>(grpDisco),
                     static_cast<QWidget*>(grpGravar), static_cast<QWidget*>(grdDados),
                     static_cast<QWidget*>(btnAbortar)}) {
    habilitadosAntesDaEspera_ << qMakePair(w, w->isEnabled());
    w->setEnabled(false);
  }
  // Indeterminate: a drive does not say how long it takes.
  progressoEspera_ = dialogs().progress(what, 0);
}

void TfrmGravarCdDvd::burnerWaitProcess(const QString& what, qint64 elapsedMs) {
  // The first second shows the plain text; 2500 ms adds " (2 s)".
  if (progressoEspera_ && elapsedMs >= 1000)
    progressoEspera_->setText(what + QStringLiteral(" (%1 s)").arg(elapsedMs / 1000));
}

void TfrmGravarCdDvd::burnerWaitEnd() {
  // Dropping the handle closes the wait box.
  progressoEspera_.reset();
  for (const auto& [w, habilitado] : habilitadosAntesDaEspera_)
    w->setEnabled(habilitado);
  habilitadosAntesDaEspera_.clear();
  esperando_ = false;
}

void TfrmGravarCdDvd::encerraGravacao(bool sucesso) {
  // An image file has no tray to open.
  if (sucesso && !burner.imageDeviceEnabled())
    burner.EjectDevice(burner.BurnDevice());
  // Empties the kit's project, and resetting indice_ deletes the index files.
  burner.ClearAll();
  indice_.reset();
  fOcupado = false;
  fBurning = false;
  btnAbortar->setEnabled(true);
  setControlesGravando(false);
  // Set by btnGravarIsoClick when it started an image burn; the kit goes back to the drive only
  // after the write and the read-back.
  if (voltarAoDrive_) {
    voltarAoDrive_ = false;
    voltaAoDrive();
  }
  // Saves the lines logged since the save at the end of gravarDisco.
  salvaLog();
}

void TfrmGravarCdDvd::btnAbortarClick() {
  // During verification, only the verification stops. The button stays off until OnVerifyDone ends
  // the work.
  if (verificando_) {
    burner.AbortVerify();
    btnAbortar->setEnabled(false);
    return;
  }
  // Controls come back at once. OnBurnDone later reports kAbortedByUser, and encerraGravacao runs
  // then.
  burner.Abort();
  btnAbortar->hide();
  grpOpcoes->setEnabled(true);
  grpDisco->setEnabled(true);
  grpGravar->setEnabled(true);
  grdDados->setEnabled(true);
  if (cursorOcupado_) {
    QApplication::restoreOverrideCursor();
    cursorOcupado_ = false;
  }
}

void TfrmGravarCdDvd::btnGravarIsoClick() {
  FileRequest pedido;
  pedido.caption = QStringLiteral("Salvar imagem de CD/DVD");
  pedido.folder = pastaExportar();
  pedido.filter = QStringLiteral("Imagens de CD/DVD|*.iso");
  pedido.defaultExtension = QStringLiteral("iso");
  pedido.fileName = QStringLiteral("tavexSound.iso");
  const QString caminho = dialogs().saveFile(pedido);
  if (caminho.isEmpty())
    return;
  try {
    burner.SetImageFilePath(caminho);
    burner.EnableImageDevice(true);
    // With the image writer enabled it heads the device list, so device 1 is the image file.
    if (burner.GetDevices())
      burner.setBurnDevice(1);
    // Back to the drive once the image is written and read back, or now if nothing started.
    voltarAoDrive_ = true;
    gravarDisco();
    // When no burn is running, the switch back to the drive happens now; otherwise encerraGravacao
    // does it.
    if (voltarAoDrive_ && !ocupado()) {
      voltarAoDrive_ = false;
      voltaAoDrive();
    }
  } catch (const std::exception& e) {
    logErro(errorBoxText(kErroImagem, e));
  }
}

// The image writer off and the drive chosen in the list the burn device again; on a machine
// without a drive there is none to go back to.
void TfrmGravarCdDvd::voltaAoDrive() {
  try {
    burner.EnableImageDevice(false);
    // Re-reading without the image writer renumbers the devices to match the drive list again.
    burner.GetDevices();
    // With no drive chosen, the burn device is left as it is.
    if (cmbDrive->currentIndex() >= 0)
      burner.setBurnDevice(cmbDrive->currentIndex() + 1);
  } catch (const std::exception& e) {
    logErro(errorBoxText(kErroImagem, e));
  }
}

void TfrmGravarCdDvd::reject() {
  // Escape does nothing while writing or verifying.
  if (ocupado() || verificando_)
    return;
  TfrmBaseSom::reject();
}

void TfrmGravarCdDvd::closeEvent(QCloseEvent* event) {
  // Closing is refused while writing or verifying, as Escape is.
  if (ocupado() || verificando_) {
    event->ignore();
    return;
  }
  TfrmBaseSom::closeEvent(event);
}

}  // namespace tavex
