/*
 * Maps the single proprietario row to and from Proprietario through one table of columns. Each
 * entry names a column and points at either a text member or an integer member. carrega builds its
 * select from the entries and reads the values in their order. salva builds its update from the
 * editable entries and binds them from the same pointers. A new setting needs an entry here, a
 * member in the struct and the column in the table.
 */
#include "core/proprietario.h"

#include <QSqlQuery>
#include <QVariant>

#include "core/cliente.h"
#include "core/database.h"
#include "core/errors.h"

namespace tavex {
namespace {

// The columns in the order of the select; texts and integers kept apart for binding.
struct Coluna {
  const char* nome;
  // Exactly one of texto and inteiro is set. carrega and salva test texto first and otherwise
  // dereference inteiro, so an entry with both null would crash.
  QString Proprietario::*texto;
  int Proprietario::*inteiro;
  bool editavel;  // written by salva
};

// Order matters: carrega takes value i from the i-th entry. bak_ultimo, a date held by no entry,
// is selected after all of them, at the index equal to the number of entries.
const Coluna kColunas[] = {
    {"nome", &Proprietario::nome, nullptr, true},
    {"cnpj", &Proprietario::cnpj, nullptr, false},
    {"endereco", &Proprietario::endereco, nullptr, true},
    {"cidade", &Proprietario::cidade, nullptr, true},
    {"estado", &Proprietario::estado, nullptr, true},
    {"fone", &Proprietario::fone, nullptr, true},
    {"pasta", &Proprietario::pasta, nullptr, true},
    {"email", &Proprietario::email, nullptr, true},
    {"bairro", &Proprietario::bairro, nullptr, true},
    {"pasta_estacao", &Proprietario::pastaEstacao, nullptr, true},
    {"grav_dispositivo", &Proprietario::gravDispositivo, nullptr, true},
    {"grav_formato", nullptr, &Proprietario::gravFormato, true},
    {"grav_qualidade", nullptr, &Proprietario::gravQualidade, true},
    {"grav_bitrate", nullptr, &Proprietario::gravBitrate, true},
    {"pasta_exportacao", &Proprietario::pastaExportacao, nullptr, true},
    {"expo_nome", &Proprietario::expoNome, nullptr, true},
    {"expo_mp3_bitrate", nullptr, &Proprietario::expoMp3Bitrate, true},
    {"expo_wma_bitrate", nullptr, &Proprietario::expoWmaBitrate, true},
    {"expo_wav_blocksize", nullptr, &Proprietario::expoWavBlocksize, true},
    {"bak_quando", nullptr, &Proprietario::bakQuando, true},
    {"bak_estrutura", nullptr, &Proprietario::bakEstrutura, true},
    {"bak_dados", nullptr, &Proprietario::bakDados, true},
    {"bak_audio", nullptr, &Proprietario::bakAudio, true},
    {"bak_confirmar", nullptr, &Proprietario::bakConfirmar, true},
    {"bak_nome", &Proprietario::bakNome, nullptr, true},
    {"bak_data_hora", nullptr, &Proprietario::bakDataHora, true},
    {"bak_usuario", nullptr, &Proprietario::bakUsuario, true},
    {"pub_automatica", nullptr, &Proprietario::pubAutomatica, true},
};

}  // namespace

Proprietario Proprietario::carrega(const QSqlDatabase& db) {
  QStringList nomes;
  for (const Coluna& c : kColunas)
    nomes << QString::fromLatin1(c.nome);
  QSqlQuery query(db);
  query.setForwardOnly(true);
  execOrThrow(query, QStringLiteral("select ") + nomes.join(QStringLiteral(", ")) +
                         QStringLiteral(", bak_ultimo from proprietario limit 1"));
  Proprietario p;
  // With no row, every member keeps its default: empty texts, zeros and a null bakUltimo.
  p.linhaExiste = query.next();
  if (!p.linhaExiste)
    return p;
  int i = 0;
  for (const Coluna& c : kColunas) {
    const QVariant valor = query.value(i++);
    if (c.texto)
      p.*c.texto = textOrEmpty(valor);
    else
      p.*c.inteiro = intOrZero(valor);
  }
  // A NULL bak_ultimo reads as a null QDate.
  p.bakUltimo = query.value(i).toDate();
  return p;
}

void Proprietario::salva(const QSqlDatabase& db) const {
  QStringList atribuicoes;
  for (const Coluna& c : kColunas)
    if (c.editavel)
      atribuicoes << QString::fromLatin1(c.nome) + QStringLiteral(" = :") +
                         QString::fromLatin1(c.nome);
  QSqlQuery query(db);
  prepareOrThrow(
      query, QStringLiteral("update proprietario set ") + atribuicoes.join(QStringLiteral(", ")));
  for (const Coluna& c : kColunas) {
    if (!c.editavel)
      continue;
    const QString parametro = QLatin1Char(':') + QString::fromLatin1(c.nome);
    if (c.texto) {
      const QString& texto = this->*c.texto;
      // An empty field is stored as the empty text, not NULL.
      query.bindValue(parametro, texto.isNull() ? QStringLiteral("") : texto);
    } else {
      query.bindValue(parametro, this->*c.inteiro);
    }
  }
  try {
    execOrThrow(query);
  } catch (const DatabaseError& e) {
    rethrowExplained(e);
  }
}

QString Proprietario::pastaSom() const {
  return withTrailingSeparator(pasta);
}
QString Proprietario::pastaOuvir() const {
  return withTrailingSeparator(pastaEstacao);
}
QString Proprietario::pastaExportar() const {
  return withTrailingSeparator(pastaExportacao);
}

}  // namespace tavex
