#pragma once

#include <QSqlDatabase>
#include <functional>

namespace tavex {

struct ConnectionSettings;

// Owns the one connection `con` of the main program; every window works through it.
class TdmDados {
 public:
  // Offers the connection settings (the settings dialog in connection-setup mode); returns true
  // when the operator saved new values.
  using ConnectionSetup = std::function<bool()>;

  explicit TdmDados(ConnectionSetup setup = {});
  ~TdmDados();
  TdmDados(const TdmDados&) = delete;
  TdmDados& operator=(const TdmDados&) = delete;

  // Runs configuraConexao, as the data module's creation does.
  bool DataModuleCreate() { return configuraConexao(); }

  // Reads cfg.ini, connects, and while that fails asks whether to set the connection up and
  // tries again. Returns whether the connection is open.
  bool configuraConexao();

  // Applies host, user, password and port to `con` (database name fixed) and opens it.
  bool conectar(const ConnectionSettings& settings);

  QSqlDatabase con;

 private:
  ConnectionSetup setup_;
};

// The process-wide data module, set while one exists.
extern TdmDados* dmDados;

// Connection options shared by every connection the programs make.
QString connectOptions();

}  // namespace tavex
