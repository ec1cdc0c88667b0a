/*
 * Builds an in-memory index of the public records for the site's searches and keeps it current
 * from a thread of its own. `carrega` reads the records newest first in slices, folds the number,
 * classification and observation words with `dobra`, and keeps, for each distinct word, the
 * ascending positions of the records that hold it. `procura` turns a filter into one bit per
 * record: the word sets are intersected, the other criteria clear bits, then it counts the matches
 * and picks a page. `Renovador`'s thread polls `ultimaAlteracao` and `impressao`, rebuilds with
 * `carrega` when the fingerprint differs, and publishes the result under the mutex as a shared_ptr
 * that searches keep while they use it.
 */
#include "web/indice.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/errors.h"

namespace tavex::web {

// Writes one byte per UTF-16 unit. ASCII passes through with only A–Z lowered by adding 32 ('O',
// 79, becomes 'o', 111); the switch handles everything else.
std::string dobra(const QString& texto) {
  std::string r;
  r.reserve(static_cast<size_t>(texto.size()));
  for (const QChar q : texto) {
    char16_t c = q.unicode();
    if (c < 0x80) {
      r += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    // Moving this range onto its lower-case forms lets the switch below list the lower-case cases
    // only.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
      c += 0x20;  // the Latin-1 capitals
    switch (c) {
      case 0xE0:
      case 0xE1:
      case 0xE2:
      case 0xE3:
      case 0xAA:
        r += 'a';
        break;
      case 0xE8:
      case 0xE9:
      case 0xEA:
      case 0xEB:
        r += 'e';
        break;
      case 0xEC:
      case 0xED:
      case 0xEE:
      case 0xEF:
        r += 'i';
        break;
      case 0xF2:
      case 0xF3:
      case 0xF4:
      case 0xF5:
      case 0xBA:
        r += 'o';
        break;
      case 0xF9:
      case 0xFA:
      case 0xFB:
        r += 'u';
        break;
      case 0xFC:
      case 0xFD:
      case 0xFF:
        r += 'y';  // as the Swedish order has them
        break;
      case 0xE7:
        r += 'c';
        break;
      case 0xF1:
        r += 'n';
        break;
      case 0xF0:
        r += 'd';
        break;
      case 0xF8:
        r += static_cast<char>(0xF6);  // ø sorts as ö
        break;
      default:
        // Other Latin-1 characters keep their own byte; anything beyond Latin-1 becomes one 0x7f
        // byte, which keeps the one-byte-per-character length.
        r += c <= 0xFF ? static_cast<char>(c) : '\x7f';
    }
  }
  return r;
}

namespace {

// Only ASCII whitespace splits words, so folded non-ASCII bytes always stay inside a word.
bool espaco(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Only spaces are dropped, not tabs. Both stored numbers and the filter's number go through this,
// so they compare equal.
std::string semEspacosFinais(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

}  // namespace

std::optional<QString> IndicePublico::ultimaAlteracao(QSqlDatabase db) {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral(
          "select UPDATE_TIME, timestampdiff(second, UPDATE_TIME, now()) from "
          "information_schema.TABLES where TABLE_SCHEMA = database() and TABLE_NAME = 'ata'")))
    throw DatabaseError(q.lastError());
  // Unknown (a server just started), or so recent that another change may still come within
  // the same second: the fingerprint decides.
  if (!q.next() || q.value(0).isNull() || q.value(1).isNull() || q.value(1).toLongLong() < 2)
    return std::nullopt;
  return q.value(0).toString();
}

// Joins the count, the sum of per-row CRC32 values and the highest key with '/'. The sum does not
// depend on row order. The char(1) separator keeps "ab"+"c" apart from "a"+"bc". The ifnull calls
// stop concat_ws from skipping a NULL and shifting the fields after it.
QString IndicePublico::impressao(QSqlDatabase db) {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral(
          "select count(*), sum(crc32(concat_ws(char(1), a.ATA_ID, ifnull(a.DATA, ''), "
          "a.NUMERO, a.CLASSIFICACAO, ifnull(a.OBSERVACAO, '')))), max(a.ATA_ID) from ata a "
          "where a.PUBLICA = 'S'")))
    throw DatabaseError(q.lastError());
  // An aggregate without group by yields exactly one row, so next() is not checked.
  q.next();
  return q.value(0).toString() + QLatin1Char('/') + q.value(1).toString() + QLatin1Char('/') +
         q.value(2).toString();
}

std::shared_ptr<const IndicePublico> IndicePublico::carrega(QSqlDatabase db) {
  auto indice = std::make_shared<IndicePublico>();
  // Each word maps to record positions. They are appended in increasing order because positions
  // grow as rows are read.
  std::unordered_map<std::string, std::vector<uint32_t>> onde;
  // A slice at a time in the lists' order, each after the last row read, so the driver never
  // holds the whole table.
  constexpr int kFatia = 20000;
  // Keyset cursor: the raw (date, number, key) of the last row read.
  std::optional<std::tuple<QDate, QString, qint64>> ultima;
  for (;;) {
    QString sql = QStringLiteral(
        "select a.ATA_ID, a.DATA, a.NUMERO, a.CLASSIFICACAO, a.OBSERVACAO from ata a where "
        "a.PUBLICA = 'S'");
    // Resumes strictly after the last row in descending (DATA, NUMERO, ATA_ID) order. MySQL puts
    // NULL dates last when sorting descending, so after a dated row every undated row still
    // follows; after an undated row, only undated rows with a smaller number or key remain.
    if (ultima)
      sql += std::get<0>(*ultima).isValid()
                 ? QStringLiteral(
                       " and (a.DATA is null or a.DATA < :kd or (a.DATA = :kd and "
                       "(a.NUMERO < :kn or (a.NUMERO = :kn and a.ATA_ID < :ki))))")
                 : QStringLiteral(
                       " and a.DATA is null and (a.NUMERO < :kn or (a.NUMERO = :kn "
                       "and a.ATA_ID < :ki))");
    // This is the lists' order, so an index in registros_ is a record's place in the lists.
    sql +=
        QStringLiteral(" order by a.DATA desc, a.NUMERO desc, a.ATA_ID desc limit %1").arg(kFatia);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
      throw DatabaseError(q.lastError());
    // :kd is bound only in the dated branch, the only SQL text that names it.
    if (ultima) {
      if (std::get<0>(*ultima).isValid())
        q.bindValue(QStringLiteral(":kd"), std::get<0>(*ultima));
      q.bindValue(QStringLiteral(":kn"), std::get<1>(*ultima));
      q.bindValue(QStringLiteral(":ki"), std::get<2>(*ultima));
    }
    if (!q.exec())
      throw DatabaseError(q.lastError());
    int lidas = 0;
    while (q.next()) {
      ++lidas;
      // A record's index in registros_ is also its bit in procura's sets.
      const auto pos = static_cast<uint32_t>(indice->registros_.size());
      const qint64 id = q.value(0).toLongLong();
      const QDate data = q.value(1).toDate();
      const QString numero = q.value(2).toString();
      // Folded (and the number trimmed) once here, so procura compares bytes directly.
      indice->registros_.push_back(
          {id, data, semEspacosFinais(dobra(numero)), dobra(q.value(3).toString())});
      indice->posicao_.emplace(id, pos);
      // Words are split on whitespace. The back() check stores each word once per record: "a ata
      // a" adds the position to "a" only once.
      const std::string texto = dobra(q.value(4).toString());
      size_t i = 0;
      while (i < texto.size()) {
        while (i < texto.size() && espaco(texto[i]))
          ++i;
        size_t j = i;
        while (j < texto.size() && !espaco(texto[j]))
          ++j;
        if (j > i) {
          std::vector<uint32_t>& v = onde[texto.substr(i, j - i)];
          if (v.empty() || v.back() != pos)
            v.push_back(pos);
        }
        i = j;
      }
      // Raw values are kept, not folded ones, because the next slice's SQL compares the columns
      // themselves.
      ultima.emplace(data, numero, id);
    }
    // A short slice is the last. A table holding an exact multiple of kFatia rows ends after one
    // extra, empty query.
    if (lidas < kFatia)
      break;
  }
  // The words become a sorted vector with onde_ parallel to it, so procura scans them in one
  // linear pass.
  indice->palavras_.reserve(onde.size());
  for (const auto& [palavra, v] : onde)
    indice->palavras_.push_back(palavra);
  std::sort(indice->palavras_.begin(), indice->palavras_.end());
  indice->onde_.reserve(indice->palavras_.size());
  for (const std::string& p : indice->palavras_)
    indice->onde_.push_back(std::move(onde[p]));
  return indice;
}

IndicePublico::Achado IndicePublico::procura(const Filtro& f, int pagina,
                                             std::optional<qint64> apos, int porPagina) const {
  const size_t n = registros_.size();
  // Rounds up: 130 records need 3 blocks of 64 bits.
  const size_t blocos = (n + 63) / 64;
  // The records found: one bit each, in the lists' order. Counting and finding a page then
  // read the set bits only, never the whole list of records.
  std::vector<uint64_t> marcados;
  // With no words, every record starts marked. The last block keeps only its n % 64 real bits: for
  // n = 130 that is (1<<2)-1, binary 11.
  if (f.palavras.isEmpty()) {
    marcados.assign(blocos, ~uint64_t(0));
    if (n % 64)
      marcados.back() = (uint64_t(1) << (n % 64)) - 1;
  }
  // For each search word, every indexed word containing it contributes its records; the results of
  // all search words are ANDed together.
  for (int k = 0; k < f.palavras.size(); ++k) {
    const std::string alvo = dobra(f.palavras[k]);
    std::vector<uint64_t> desta(blocos, 0);
    for (size_t w = 0; w < palavras_.size(); ++w) {
      const std::string& palavra = palavras_[w];
      if (palavra.size() < alvo.size() ||
          !memmem(palavra.data(), palavra.size(), alvo.data(), alvo.size()))
        continue;
      for (const uint32_t pos : onde_[w])
        desta[pos / 64] |= uint64_t(1) << (pos % 64);
    }
    if (k == 0) {
      marcados = std::move(desta);
    } else {
      for (size_t i = 0; i < blocos; ++i)
        marcados[i] &= desta[i];
    }
  }
  // Folded like the stored fields, so plain equality below matches the collation's comparison.
  const std::string numero = semEspacosFinais(dobra(f.numero));
  const std::string classificacao = dobra(f.classificacao);
  const bool outros =
      f.de.isValid() || f.ate.isValid() || !f.numero.isEmpty() || !f.classificacao.isEmpty();
  qint64 total = 0;
  for (size_t b = 0; b < blocos; ++b) {
    if (outros) {
      // Visits set bits only: ctz gives the lowest one and resta &= resta - 1 clears it, so binary
      // 1010 yields positions 1, then 3.
      for (uint64_t resta = marcados[b]; resta; resta &= resta - 1) {
        const size_t pos = b * 64 + static_cast<size_t>(__builtin_ctzll(resta));
        const Registro& r = registros_[pos];
        // A record without a date fails any date bound.
        const bool fica = (!f.de.isValid() || (r.data.isValid() && r.data >= f.de)) &&
                          (!f.ate.isValid() || (r.data.isValid() && r.data <= f.ate)) &&
                          (f.numero.isEmpty() || r.numero == numero) &&
                          (f.classificacao.isEmpty() || r.classificacao == classificacao);
        if (!fica)
          marcados[b] &= ~(uint64_t(1) << (pos % 64));
      }
    }
    total += __builtin_popcountll(marcados[b]);
  }
  Achado a;
  a.total = total;
  // Ceiling division: 45 matches at 20 per page give 3 pages. Zero matches still give 1 page.
  // porPagina must be positive.
  a.paginas = static_cast<int>(std::max<qint64>(1, (a.total + porPagina - 1) / porPagina));
  a.pagina = std::clamp(pagina, 1, a.paginas);
  // Where the page starts: right after the record the visitor saw last, when the index still
  // lists it; else after as many records as the pages before hold.
  size_t desde = 0;
  // Page 3 at 20 per page skips the first 40 marked records.
  qint64 pular = std::min<qint64>(a.total, qint64(a.pagina - 1) * porPagina);
  // A key found in this index moves the start to the position just after it and ignores the page
  // number. The key need not be marked itself. An unknown key falls back to counting pages.
  if (apos) {
    const auto p = posicao_.find(*apos);
    if (p != posicao_.end()) {
      desde = p->second + size_t(1);
      pular = 0;
    }
  }
  for (size_t b = desde / 64; b < blocos && static_cast<int>(a.chaves.size()) < porPagina; ++b) {
    uint64_t resta = marcados[b];
    // Masks off the bits before desde in its block: desde = 70 starts at block 1, bit 6.
    if (b == desde / 64 && desde % 64)
      resta &= ~uint64_t(0) << (desde % 64);
    const int aqui = __builtin_popcountll(resta);
    // Whole blocks are skipped by their popcount, without visiting their bits.
    if (pular >= aqui) {
      pular -= aqui;
      continue;
    }
    for (; resta && static_cast<int>(a.chaves.size()) < porPagina; resta &= resta - 1) {
      if (pular > 0) {
        --pular;
        continue;
      }
      a.chaves.push_back(registros_[b * 64 + static_cast<size_t>(__builtin_ctzll(resta))].id);
    }
  }
  return a;
}

// thread_ is declared last, so every other member exists before roda starts.
Renovador::Renovador(const ConnectionSettings& servidor, const QString& banco, int intervalo)
    : intervalo_(intervalo), thread_([this, servidor, banco] { roda(servidor, banco); }) {}

// Setting parar_ under the mutex means the wait in roda cannot miss it. join also waits out a
// rebuild in progress.
Renovador::~Renovador() {
  {
    std::lock_guard g(mutex_);
    parar_ = true;
  }
  mudou_.notify_all();
  thread_.join();
}

// Callers get their own reference, so an index they hold stays alive after roda replaces it.
std::shared_ptr<const IndicePublico> Renovador::atual() const {
  std::lock_guard g(mutex_);
  return indice_;
}

// Woken by roda's notify_all after each good turn.
bool Renovador::espera(int ms) const {
  std::unique_lock trava(mutex_);
  return mudou_.wait_for(trava, std::chrono::milliseconds(ms), [&] { return indice_ != nullptr; });
}

void Renovador::roda(ConnectionSettings servidor, QString banco) {
  // QSqlDatabase connection names are process-wide, so each Renovador's thread gets its own name.
  static std::atomic<int> proximo{1};
  // Fingerprint of the published index. When empty, the next turn reads the fingerprint and, if
  // needed, rebuilds.
  QString anterior;
  std::optional<QString> alteracaoAnterior;
  auto ultimaBoa = std::chrono::steady_clock::now();
  auto ultimaImpressao = ultimaBoa;
  {
    // The connection lives in this scope, so it is closed on the thread that used it.
    ConexaoWeb conexao(servidor, banco, QStringLiteral("tavexweb-indice-%1").arg(proximo++));
    for (;;) {
      try {
        QSqlDatabase db = conexao.db();
        // The fingerprint reads every public record: only when the table's last change is
        // unknown or new, and once a minute in any case.
        const std::optional<QString> alteracao = IndicePublico::ultimaAlteracao(db);
        const auto agoraRelogio = std::chrono::steady_clock::now();
        // For example, an unknown change time, a new one, no consistent index yet, or a minute
        // since the last fingerprint.
        if (!alteracao || alteracao != alteracaoAnterior || anterior.isEmpty() ||
            agoraRelogio - ultimaImpressao >= std::chrono::minutes(1)) {
          ultimaImpressao = agoraRelogio;
          const QString agora = IndicePublico::impressao(db);
          if (agora != anterior) {
            const auto inicio = std::chrono::steady_clock::now();
            std::shared_ptr<const IndicePublico> novo = IndicePublico::carrega(db);
            std::fprintf(
                stderr, "TavexSoundWeb: índice de %lld atas públicas pronto em %.1f s\n",
                static_cast<long long>(novo->tamanho()),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
            // Changed while it was read: read again at the next turn.
            anterior = IndicePublico::impressao(db) == agora ? agora : QString();
            // Published even when the records moved during the read; the next turn then rebuilds
            // it.
            std::lock_guard g(mutex_);
            indice_ = std::move(novo);
          }
          alteracaoAnterior = alteracao;
        }
        // Set only when a turn ends without an exception.
        ultimaBoa = std::chrono::steady_clock::now();
        mudou_.notify_all();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "TavexSoundWeb: índice das atas públicas: %s\n", e.what());
        conexao.falhou();
        // An index that cannot be kept current for long is dropped: the database answers.
        if (std::chrono::steady_clock::now() - ultimaBoa > std::chrono::seconds(10 * intervalo_)) {
          std::lock_guard g(mutex_);
          indice_.reset();
          anterior.clear();
          alteracaoAnterior.reset();
        }
      }
      // Both the pause between turns and the stop check: wait_for returns true as soon as parar_
      // is set.
      std::unique_lock trava(mutex_);
      if (mudou_.wait_for(trava, std::chrono::seconds(intervalo_), [&] { return parar_; }))
        break;
    }
  }
}

}  // namespace tavex::web
