#pragma once

#include <QString>

#include "common/error.h"

namespace tavex {

// A record's file name that is not a bare file name inside its folder.
TAVEX_ERROR_CLASS(NomeArquivoInvalido, Error);

// Where a record's `NOMEARQUIVO` lies in one of the audio folders (pastaSom, pastaOuvir). The
// name comes from the database, where a restored dump, a hand edit or another program may have
// put anything: only a bare file name is accepted, so no record can name a file outside the
// folder. A refusal carries the operator's message and nothing is touched.
struct CaminhoArquivo {
  QString caminho;  // folder + name; empty when refused
  QString recusa;   // the Portuguese message; empty when accepted
  bool aceito() const { return recusa.isEmpty(); }
};

CaminhoArquivo caminhoNaPasta(const QString& pasta, const QString& nomeArquivo);
// The same, throwing NomeArquivoInvalido with the message when refused.
QString caminhoNaPastaOuErro(const QString& pasta, const QString& nomeArquivo);

}  // namespace tavex
