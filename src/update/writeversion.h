#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include "common/vendorsettings.h"

namespace tavex {

inline const QString kMacNaoEncontrado = QStringLiteral("Endereço MAC não encontrado");

// Where the local database lies: the report reads the tax id on a connection of its own.
struct BancoLocal {
  QString host;
  int port = 3306;
  QString user;
  QString password;
  QString database;
};

// The installed main-program version reported to the vendor's machine database, in the row of
// this organisation and this machine. Silent on every failure; never creates a row.
class TWriteVersion : public QThread {
  Q_OBJECT
 public:
  TWriteVersion(const QString& pCaminhoLocal, const VendorSettings& vendor, const BancoLocal& local,
                QObject* parent = nullptr);

  QString CaminhoLocal;  // ends in a separator

  enum class Resultado { SemCnpj, SemBanco, Falhou, Enviado };
  // The whole report; the thread's work. Tells the tests how far it got.
  Resultado AtualizaVersaoJob();

 protected:
  void run() override;

 private:
  VendorSettings vendor_;
  BancoLocal local_;
};

// A network adapter as the system lists it.
struct Adaptador {
  QString nome;
  int indice = 0;
  QByteArray endereco;  // hardware address
  bool loopback = false;
  bool dispositivo = false;  // backed by a device (not a bridge, tunnel or other virtual one)
};

QList<Adaptador> listaAdaptadores();
// The first adapter's address as "AA-BB-CC-DD-EE-FF": loopback and all-zero addresses skipped,
// adapters of a device first, then the lowest index; kMacNaoEncontrado when none is left.
QString enderecoMac(const QList<Adaptador>& adaptadores);
QString getMacAddress();

}  // namespace tavex
