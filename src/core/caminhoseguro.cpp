/*
 * Maps a record's file name to a path inside an audio folder. It refuses an unset folder, or any
 * name that is not a bare file name, with a message for the operator, so no stored name can reach
 * outside the folder. caminhoNaPastaOuErro runs the same check but throws the message.
 */
#include "core/caminhoseguro.h"

#include <QDir>

namespace tavex {

namespace {

// Refuses "." and "..", which would name the folder or its parent, and refuses a NUL character.
bool nomeSimples(const QString& nome) {
  if (nome.isEmpty() || nome == QLatin1String(".") || nome == QLatin1String(".."))
    return false;
  // Both separators: the folder may be a share that Windows terminals also write to.
  for (const QChar c : nome)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
      return false;
  return true;
}

}  // namespace

CaminhoArquivo caminhoNaPasta(const QString& pasta, const QString& nomeArquivo) {
  if (pasta.isEmpty())
    return {{},
            QStringLiteral("A pasta dos arquivos de som não está configurada. Informe-a nas "
                           "configurações do sistema.")};
  if (!nomeSimples(nomeArquivo))
    return {{},
            QStringLiteral("O nome de arquivo registrado nesta ata (\"%1\") não é um nome de "
                           "arquivo simples da pasta de som. Por segurança, nenhum arquivo foi "
                           "lido, copiado ou apagado; corrija o registro.")
                .arg(nomeArquivo)};
  // A folder that already ends in the platform separator or in '/' is used as it is. On a '/'
  // system, "/srv/som" and "57.mp3" give "/srv/som/57.mp3".
  const QChar separador = QDir::separator();
  const QString base =
      pasta.endsWith(separador) || pasta.endsWith(QLatin1Char('/')) ? pasta : pasta + separador;
  return {base + nomeArquivo, {}};
}

QString caminhoNaPastaOuErro(const QString& pasta, const QString& nomeArquivo) {
  CaminhoArquivo c = caminhoNaPasta(pasta, nomeArquivo);
  if (!c.aceito())
    throw NomeArquivoInvalido(c.recusa);
  return c.caminho;
}

}  // namespace tavex
