/*
 * Reports the installed main program's version to the vendor. A thread reads the tax id from the
 * local database, opens the vendor's machine database and updates the row that matches that tax id
 * and this machine's MAC address. The MAC address comes from listing the system's adapters and
 * then choosing one by fixed rules, and enderecoMac accepts any list.
 */
#include "update/writeversion.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>

#include "common/vendordb.h"
#include "common/versionnote.h"
#include "update/tavexupdate.h"

namespace tavex {

TWriteVersion::TWriteVersion(const QString& pCaminhoLocal, const VendorSettings& vendor,
                             const BancoLocal& local, QObject* parent)
    : QThread(parent), CaminhoLocal(pCaminhoLocal), vendor_(vendor), local_(local) {
  if (!CaminhoLocal.endsWith(QLatin1Char('/')))
    CaminhoLocal += QLatin1Char('/');
  // The thread frees itself when run returns, so its creator may drop the pointer after start.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  // On quit the main thread blocks until the report ends, so the object is not destroyed while it
  // is still running.
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { wait(); });
}

void TWriteVersion::run() {
  AtualizaVersaoJob();
}

namespace {

// The tax id, on a connection of this thread alone.
std::optional<QString> leCnpj(const BancoLocal& local) {
  static std::atomic<int> contador{0};
  // Qt connection names are process-wide, so the counter gives each call its own name, such as
  // tavex_writeversion_1 and then tavex_writeversion_2, and overlapping reports do not share one.
  const QString nome = QStringLiteral("tavex_writeversion_%1").arg(++contador);
  std::optional<QString> cnpj;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), nome);
    db.setHostName(local.host);
    db.setPort(local.port);
    db.setUserName(local.user);
    db.setPassword(local.password);
    db.setDatabaseName(local.database);
    db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10;MYSQL_OPT_READ_TIMEOUT=30"));
    if (db.open()) {
      QSqlQuery SelectSQL(db);
      SelectSQL.setForwardOnly(true);
      // Only the first row is read. A failed open, a failed query or an empty table leaves cnpj
      // unset, and the report stops with SemCnpj.
      if (SelectSQL.exec(QStringLiteral("select cnpj from proprietario")) && SelectSQL.next())
        cnpj = SelectSQL.value(0).toString();
    }
    db.close();
  }
  // The inner block has already destroyed db, which Qt requires before a named connection is
  // removed.
  QSqlDatabase::removeDatabase(nome);
  return cnpj;
}

}  // namespace

TWriteVersion::Resultado TWriteVersion::AtualizaVersaoJob() {
  const std::optional<QString> cnpj = leCnpj(local_);
  if (!cnpj)
    return Resultado::SemCnpj;
  VendorConnection TavexNet(vendor_, vendor_.machineDatabase);
  if (!TavexNet.open())
    return Resultado::SemBanco;
  const QString versao = fileVersionText(CaminhoLocal + kArquivoPrograma);
  const QString mac = getMacAddress();
  QSqlQuery UpdateSQL(TavexNet.database());
  if (!UpdateSQL.prepare(QStringLiteral("UPDATE maquina SET versao_sound = :versao "
                                        "WHERE cnpj = :cnpj AND macaddress = :mac")))
    return Resultado::Falhou;
  UpdateSQL.bindValue(QStringLiteral(":versao"), versao);
  UpdateSQL.bindValue(QStringLiteral(":cnpj"), *cnpj);
  UpdateSQL.bindValue(QStringLiteral(":mac"), mac);
  // An UPDATE that matches no row still succeeds, so Enviado does not prove that a row changed.
  return UpdateSQL.exec() ? Resultado::Enviado : Resultado::Falhou;
}

QList<Adaptador> listaAdaptadores() {
  QList<Adaptador> lista;
  ifaddrs* todos = nullptr;
  if (getifaddrs(&todos) != 0)
    return lista;
  for (ifaddrs* a = todos; a; a = a->ifa_next) {
    // Only link-layer entries carry a hardware address, so the interface's IP entries are skipped.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
      continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    Adaptador ad;
    ad.nome = QString::fromLocal8Bit(a->ifa_name);
    ad.indice = ll->sll_ifindex;
    ad.endereco = QByteArray(reinterpret_cast<const char*>(ll->sll_addr), ll->sll_halen);
    ad.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    ad.dispositivo = QFileInfo::exists(QStringLiteral("/sys/class/net/%1/device").arg(ad.nome));
    lista << ad;
  }
  freeifaddrs(todos);
  return lista;
}

QString enderecoMac(const QList<Adaptador>& adaptadores) {
  QList<Adaptador> validos;
  for (const Adaptador& a : adaptadores)
    if (!a.loopback && a.endereco.size() >= 6 &&
        !std::all_of(a.endereco.begin(), a.endereco.begin() + 6, [](char c) { return c == 0; }))
      validos << a;
  if (validos.isEmpty())
    return kMacNaoEncontrado;
  // Device adapters rank before virtual ones, and then the lower index wins. For example, eth0
  // (index 2, device), docker0 (3, none) and wlan0 (4, device) give eth0.
  const auto primeiro =
      std::min_element(validos.begin(), validos.end(), [](const auto& x, const auto& y) {
        if (x.dispositivo != y.dispositivo)
          return x.dispositivo;
        return x.indice < y.indice;
      });
  QStringList bytes;
  for (int i = 0; i < 6; ++i)
    bytes << QStringLiteral("%1")
                 .arg(quint8(primeiro->endereco[i]), 2, 16, QLatin1Char('0'))
                 .toUpper();
  return bytes.join(QLatin1Char('-'));
}

QString getMacAddress() {
  return enderecoMac(listaAdaptadores());
}

}  // namespace tavex
