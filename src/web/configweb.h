#pragma once

#include <QString>

#include "common/cfgini.h"

namespace tavex::web {

// What TavexSoundWeb reads from cfg.ini: the database server's host and port from
// [Localizacao] (the same server the stations use, or a replica of it), and from [Web] its own
// read-only account and where it listens. Missing keys take their defaults.
struct ConfiguracaoWeb {
  ConnectionSettings banco;  // host and port of [Localizacao]; user and password of [Web]
  QString endereco = QStringLiteral("127.0.0.1");
  int porta = 8080;
  int threads = 8;          // worker threads, each with its own database connection
  int conexoes = 512;       // connections at once; more are refused at accept
  int conexoesPorIp = 0;    // 0: no limit (behind nginx every client is 127.0.0.1)
  int tempoLimite = 30;     // seconds a connection may stay idle
  QString pastaCache;       // converted recordings (WMA to MP3)
  QString enderecoPublico;  // "https://camara.example": absolute addresses; empty: from Host
  // Seconds between looks for changes in the public records that the search index follows;
  // 0: no index, every search goes to the database.
  int renovacao = 5;
};

// [Web]: Usuario (default "tavexweb"), Senha (scrambled as the other passwords), Endereco
// (127.0.0.1), Porta (8080), Threads (8), Conexoes (512), ConexoesPorIp (0), TempoLimite (30),
// PastaCache (the user's cache folder + "/tavexSound/web"), EnderecoPublico (empty), Renovacao (5).
// A value that is not a whole number in range takes its default.
ConfiguracaoWeb leConfiguracaoWeb(const QString& cfgIni);

}  // namespace tavex::web
