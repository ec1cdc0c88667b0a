// The public archive's data for bench/run web:
//
//   bench_web cfg --out FILE --port P --user U --password S --cache DIR
//       writes the site's cfg.ini: the bench server's host and port in [Localizacao], the
//       account, port and cache folder in [Web].
//   bench_web prepare --rows N --public-every K --folder DIR
//       makes database tavex_sound (base script and upgrade steps) on the bench server with N
//       records, every K-th of them public, observations of some twenty words drawn from a
//       vocabulary of council business (accented words among them) and street names; record 1
//       is public and names 1.mp3 in the listening folder DIR. Prints the vocabulary's words, one
//       a line, to standard output (the searches draw from it).
// The server comes from TAVEX_TEST_DB_*.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include "benchdb.h"
#include "common/cripttexto.h"
#include "common/inifile.h"

using namespace tavex;

namespace {

[[noreturn]] void fail(const QString& what) {
  bench::fail("bench_web", what);
}

// Council business: each word lies in a good share of the records.
const char* const kComuns[] = {
    "orçamento",    "iluminação", "saúde",     "educação",      "transporte",  "habitação",
    "requerimento", "indicação",  "moção",     "emenda",        "veto",        "tributo",
    "licitação",    "praça",      "escola",    "hospital",      "estrada",     "ponte",
    "água",         "esgoto",     "coleta",    "limpeza",       "segurança",   "cultura",
    "esporte",      "turismo",    "comércio",  "indústria",     "agricultura", "meio",
    "ambiente",     "servidores", "salário",   "aposentadoria", "convênio",    "contrato",
    "prefeitura",   "vereador",   "comissão",  "parecer",       "votação",     "aprovação",
    "rejeição",     "discussão",  "homenagem", "título",        "cidadão",     "cidadania",
    "audiência",    "pública",    "denúncia",  "fiscalização",  "obras",       "pavimentação",
    "creche",       "merenda",    "ônibus",    "tarifa",        "imposto",     "taxa"};
// Names: each in a few records only, as most searched words are.
const char* const kNomes[] = {
    "Andrade", "Barbosa", "Cardoso",  "Duarte", "Esteves",   "Figueiredo", "Gonçalves", "Henriques",
    "Inácio",  "Jardim",  "Lacerda",  "Macedo", "Nogueira",  "Oliveira",   "Peixoto",   "Quintela",
    "Rezende", "Sampaio", "Teixeira", "Uchôa",  "Valadares", "Xavier",     "Zanetti",   "Brandão"};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("prepare"));
  parser.addOptions(
      {{QStringLiteral("rows"), QStringLiteral("records"), QStringLiteral("n")},
       {QStringLiteral("public-every"), QStringLiteral("k"), QStringLiteral("k")},
       {QStringLiteral("folder"), QStringLiteral("listening folder"), QStringLiteral("dir")},
       {QStringLiteral("out"), QStringLiteral("cfg.ini"), QStringLiteral("file")},
       {QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("p")},
       {QStringLiteral("user"), QStringLiteral("account"), QStringLiteral("u")},
       {QStringLiteral("password"), QStringLiteral("password"), QStringLiteral("s")},
       {QStringLiteral("cache"), QStringLiteral("cache"), QStringLiteral("dir")}});
  parser.process(app);
  if (parser.positionalArguments().value(0) == QStringLiteral("cfg")) {
    const QString out = parser.value(QStringLiteral("out"));
    const ConnectionSettings s = bench::servidor();
    writeConnectionSettings(out, s.host, QStringLiteral("root"), QString(),
                            QString::number(s.port));
    IniFile ini = IniFile::read(out);
    const QString web = QStringLiteral("Web");
    ini.setValue(web, QStringLiteral("Usuario"), parser.value(QStringLiteral("user")));
    ini.setValue(web, QStringLiteral("Senha"),
                 CriptTexto(true, parser.value(QStringLiteral("password"))));
    ini.setValue(web, QStringLiteral("Porta"), parser.value(QStringLiteral("port")));
    ini.setValue(web, QStringLiteral("PastaCache"), parser.value(QStringLiteral("cache")));
    ini.save(out);
    return 0;
  }
  if (parser.positionalArguments().value(0) != QStringLiteral("prepare"))
    fail(QStringLiteral("usage: bench_web prepare --rows N --public-every K --folder DIR"));
  bench::QuietDialogs quiet("bench_web");
  setDialogs(&quiet);
  const QString db = databaseName();
  bench::recriaBase(db, "bench_web");
  TdmDados data;
  bench::conecta(data, db, "bench_web");
  SchemaUpgrade(data.con).run();

  QStringList comuns, nomes;
  for (const char* w : kComuns)
    comuns << QStringLiteral("'%1'").arg(QString::fromUtf8(w));
  QStringList ruas;
  // 24 surnames times 40 first words: 960 street names.
  const char* const kPrimeiros[] = {
      "Ana",    "Bento",  "Carlos",  "Dora",   "Elias",  "Fábio",   "Gil",   "Hugo",
      "Iris",   "João",   "Lúcia",   "Mário",  "Nair",   "Otávio",  "Paulo", "Rita",
      "Sílvio", "Tânia",  "Úrsula",  "Vera",   "Wagner", "Yara",    "Zélia", "Álvaro",
      "Bruna",  "Celso",  "Denise",  "Édson",  "Flávia", "Gustavo", "Hélio", "Ivone",
      "Jorge",  "Karina", "Leandro", "Márcia", "Nelson", "Olga",    "Pedro", "Rosa"};
  for (const char* p : kPrimeiros)
    for (const char* n : kNomes)
      ruas << QStringLiteral("'%1%2'").arg(QString::fromUtf8(p), QString::fromUtf8(n));
  // Twenty words a record: sixteen of business, four street names.
  QStringList partes;
  for (int i = 0; i < 16; ++i)
    partes << QStringLiteral("elt(1 + (seq * %1 + %2) mod %3, %4)")
                  .arg(7 + 6 * i)
                  .arg(i * 11)
                  .arg(comuns.size())
                  .arg(comuns.join(QLatin1Char(',')));
  for (int i = 0; i < 4; ++i)
    partes << QStringLiteral("elt(1 + (seq * %1 + %2) mod %3, %4)")
                  .arg(31 + 17 * i)
                  .arg(i * 101)
                  .arg(ruas.size())
                  .arg(ruas.join(QLatin1Char(',')));
  const qint64 rows = parser.value(QStringLiteral("rows")).toLongLong();
  const int every = std::max(1, parser.value(QStringLiteral("public-every")).toInt());
  QSqlQuery q(data.con);
  // A slice a statement: on a busy machine one statement for a million rows outlasts the
  // connection's read time limit. Record `seq` has key `seq`, as one statement gave it.
  constexpr qint64 kFatia = 100000;
  for (qint64 primeira = 1; primeira <= rows; primeira += kFatia) {
    if (!q.exec(QStringLiteral("insert into ata (ATA_ID, NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, "
                               "NOMEARQUIVO, TEMPO, PUBLICA) select seq, %1, concat_ws(' ', %2), "
                               "if(seq = 1, '1.mp3', null), "
                               "3600, if(seq = 1 or seq mod %3 = 0, 'S', 'N') from seq_%4_to_%5")
                    .arg(bench::kNumeroDataClassificacao)
                    .arg(partes.join(QStringLiteral(", ")))
                    .arg(every)
                    .arg(primeira)
                    .arg(std::min(rows, primeira + kFatia - 1))))
      fail(q.lastError().text());
  }
  q.exec(QStringLiteral("analyze table ata"));
  QSqlQuery p(data.con);
  p.prepare(QStringLiteral("update proprietario set nome = 'Câmara Municipal', pasta_estacao = ?"));
  p.addBindValue(parser.value(QStringLiteral("folder")));
  if (!p.exec())
    fail(p.lastError().text());
  QTextStream out(stdout);
  for (const char* w : kComuns)
    out << QString::fromUtf8(w) << '\n';
  for (const QString& r : ruas)
    out << r.mid(1, r.size() - 2) << '\n';
  return 0;
}
