// A child program fed through its standard input by a producer on the caller's thread.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <stdexcept>

#include "backup/processo.h"

namespace tavex {
namespace {

Comando shell(const QString& script) {
  return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, {}, {}};
}

// Blocks of varied sizes, far more than the pipe and the writer's buffer hold, reach the child
// whole and in order.
TEST(ProdutorDaEntrada, EveryByteReachesTheChildInOrder) {
  Comando c = shell(QStringLiteral("md5sum >&2"));
  QCryptographicHash md5(QCryptographicHash::Md5);
  qint64 total = 0;
  c.produtor = [&](const EscreveEntrada& escreve) {
    QByteArray bloco;
    for (int i = 0; total < (24 << 20); ++i) {
      bloco.fill(char('a' + i % 26), 1 + (i * 7919) % (3 << 20));
      bloco[0] = char(i);
      md5.addData(bloco);
      escreve(bloco.constData(), bloco.size());
      total += bloco.size();
    }
  };
  const ResultadoProcesso r = CriaProcessoSimples(c);
  ASSERT_TRUE(r.sucesso()) << r.erros.toStdString();
  EXPECT_EQ(r.erros.left(32).toLatin1(), md5.result().toHex());
}

// A child that stops reading ends the producer without a failure of the producer: the child's
// own result tells how it went.
TEST(ProdutorDaEntrada, AChildThatEndsEarlyStopsTheProducer) {
  for (const auto& [script, codigo] : {std::pair{QStringLiteral("head -c 10 >/dev/null"), 0},
                                       std::pair{QStringLiteral("exit 3"), 3}}) {
    Comando c = shell(script);
    qint64 escritos = 0;
    bool parou = false;
    c.produtor = [&](const EscreveEntrada& escreve) {
      const QByteArray bloco(1 << 20, 'x');
      try {
        for (int i = 0; i < 4096; ++i) {
          escreve(bloco.constData(), bloco.size());
          escritos += bloco.size();
        }
      } catch (...) {
        parou = true;
        throw;
      }
    };
    const ResultadoProcesso r = CriaProcessoSimples(c);
    EXPECT_TRUE(parou) << script.toStdString();
    EXPECT_LT(escritos, qint64(64) << 20) << script.toStdString();
    EXPECT_FALSE(r.falhaDoProdutor);
    EXPECT_TRUE(r.terminouNormalmente);
    EXPECT_EQ(r.codigoSaida, codigo);
  }
}

// A producer that fails part-way: the child, still waiting for the rest, is killed rather than
// let finish on what it got, and the failure is handed back.
TEST(ProdutorDaEntrada, AFailingProducerKillsTheChildAndIsKept) {
  Comando c = shell(QStringLiteral("cat >/dev/null; echo terminou >&2"));
  c.produtor = [](const EscreveEntrada& escreve) {
    escreve("abc", 3);
    throw std::runtime_error("conteúdo danificado");
  };
  const ResultadoProcesso r = CriaProcessoSimples(c);
  EXPECT_TRUE(r.iniciado);
  EXPECT_FALSE(r.sucesso());
  EXPECT_FALSE(r.terminouNormalmente);
  EXPECT_FALSE(r.erros.contains(QStringLiteral("terminou")));
  ASSERT_TRUE(r.falhaDoProdutor);
  try {
    std::rethrow_exception(r.falhaDoProdutor);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "conteúdo danificado");
  }
}

}  // namespace
}  // namespace tavex
