#pragma once

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <vector>

namespace tavex::test {

// A stored segment, as the tests compare them.
struct TrechoGuardado {
  QString descricao;
  double inicio = 0;
  double fim = 0;
};

// The rows of a "select descricao, inicio, fim ..." in their order.
inline std::vector<TrechoGuardado> trechosDe(QSqlQuery q) {
  std::vector<TrechoGuardado> r;
  while (q.next())
    r.push_back({q.value(0).toString(), q.value(1).toDouble(), q.value(2).toDouble()});
  return r;
}

inline QString sqlTrechos(int ata) {
  return QStringLiteral("select descricao, inicio, fim from trecho where ata_id = %1 order by id")
      .arg(ata);
}

inline void confereTrechos(const std::vector<TrechoGuardado>& guardados,
                           const std::vector<TrechoGuardado>& esperados) {
  ASSERT_EQ(guardados.size(), esperados.size());
  for (size_t i = 0; i < esperados.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guardados[i].descricao, esperados[i].descricao);
    // Single-precision columns: an hour in, a few thousandths off.
    EXPECT_NEAR(guardados[i].inicio, esperados[i].inicio, 0.005);
    EXPECT_NEAR(guardados[i].fim, esperados[i].fim, 0.005);
  }
}

}  // namespace tavex::test
