#pragma once

#include <QDate>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "web/consultas.h"

namespace tavex::web {

// The text as the database's latin1_swedish_ci compares it, one byte a character: lower case,
// the Portuguese accents and the cedilla folded away ("Orçamento" and "orcamento" alike), the
// letters that collation keeps apart (ä å ö) kept apart.
std::string dobra(const QString& texto);

// What the site's searches run on: every public record's key, date, number, classification and
// the words of its observations, in the order the lists show them, with for each word the
// records that hold it. Built from the database in one pass, then read-only: searches of many
// threads share one. A search finds exactly what the database's LIKE '%word%' on the
// observations finds (a word never holds a space, so it matches inside one word of the text).
class IndicePublico {
 public:
  // Reads every public record on `db`, a slice at a time. Throws what the database throws.
  static std::shared_ptr<const IndicePublico> carrega(QSqlDatabase db);

  struct Achado {
    std::vector<qint64> chaves;  // the page's records, in order
    qint64 total = 0;
    int pagina = 1;
    int paginas = 1;
  };
  Achado procura(const Filtro& filtro, int pagina, std::optional<qint64> apos, int porPagina) const;
  qint64 tamanho() const { return static_cast<qint64>(registros_.size()); }

  // The fingerprint of the public records' searched columns: another value, another index.
  static QString impressao(QSqlDatabase db);
  // When the records' table last changed, as the server tells it; nullopt when it cannot
  // tell, or the change is so recent that another may follow within the same second.
  static std::optional<QString> ultimaAlteracao(QSqlDatabase db);

 private:
  struct Registro {
    qint64 id;
    QDate data;
    std::string numero;         // folded, trailing spaces dropped (the collation pads)
    std::string classificacao;  // folded
  };
  std::vector<Registro> registros_;  // newest first, as the lists
  std::unordered_map<qint64, uint32_t> posicao_;
  std::vector<std::string> palavras_;        // distinct folded words, sorted
  std::vector<std::vector<uint32_t>> onde_;  // per word, ascending positions
};

// Keeps an index of the public records current: a thread of its own compares the records'
// fingerprint every `intervalo` seconds and rebuilds the index when it changed. Until the first
// index is built, and when rebuilding fails for long, there is none and searches go to the
// database.
class Renovador {
 public:
  Renovador(const ConnectionSettings& servidor, const QString& banco, int intervalo);
  ~Renovador();
  std::shared_ptr<const IndicePublico> atual() const;
  // Waits until an index is there (tests); false after `ms`.
  bool espera(int ms) const;

 private:
  void roda(ConnectionSettings servidor, QString banco);

  int intervalo_;
  mutable std::mutex mutex_;
  mutable std::condition_variable mudou_;
  bool parar_ = false;
  std::shared_ptr<const IndicePublico> indice_;
  std::thread thread_;
};

}  // namespace tavex::web
