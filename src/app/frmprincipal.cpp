#include "app/frmprincipal.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

#include "common/programversion.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/schema.h"

namespace tavex {

TfrmPrincipal::TfrmPrincipal(QWidget* parent) : TfrmBase(parent) {
  setWindowFlags(Qt::Window);
  setMinimumSize(716, 489);
  resize(710, 461);

  auto* title = new QLabel(QStringLiteral("tavexSound"));
  QFont titleFont = title->font();
  titleFont.setPointSize(20);
  titleFont.setBold(true);
  title->setFont(titleFont);
  auto* top = new QHBoxLayout;
  top->addWidget(title);
  top->addStretch();

  sbrPrincipal = new QStatusBar;
  sbrPrincipal->setSizeGripEnabled(false);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addStretch();
  layout->addWidget(sbrPrincipal);

  FormCreate();
}

QString TfrmPrincipal::caption() {
  return QStringLiteral("tavexSound - ") + STR_VERSAO + QStringLiteral(" - ") + STR_DATA;
}

void TfrmPrincipal::FormCreate() {
  setWindowTitle(caption());
  QSqlQuery upgradeQuery(dmDados->con);
  SchemaUpgrade upgrade(dmDados->con);
  upgrade.update2_0_0(upgradeQuery);
  upgrade.processaUpdates();
  carregaDadosCliente(qryManutencao);
}

void TfrmPrincipal::trataEsc() {
  close();
}

}  // namespace tavex
