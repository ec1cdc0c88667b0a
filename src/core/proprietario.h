#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QString>

namespace tavex {

// The one row of `proprietario`: the organisation data and the installation settings. Read as
// the system reads it (the first row; NULL is 0 or the empty text; no row reads as all empty).
struct Proprietario {
  QString nome;
  QString cnpj;
  QString endereco;
  QString cidade;
  QString estado;
  QString fone;
  QString pasta;  // recording folder, as stored
  QString email;
  QString bairro;
  QString pastaEstacao;  // listening folder, as stored

  QString gravDispositivo;
  int gravFormato = 0;
  int gravQualidade = 0;  // index into the bit depths
  int gravBitrate = 0;    // index into the bit rates

  QString pastaExportacao;  // export folder, as stored
  QString expoNome;
  int expoMp3Bitrate = 0;
  int expoWmaBitrate = 0;
  int expoWavBlocksize = 0;

  int bakQuando = 0;
  int bakEstrutura = 0;
  int bakDados = 0;
  int bakAudio = 0;
  int bakConfirmar = 0;
  QString bakNome;
  int bakDataHora = 0;
  int bakUsuario = 0;
  QDate bakUltimo;  // null when no automatic backup ran yet

  int pubAutomatica = 0;  // 1: new records are published on the web as they are created

  bool linhaExiste = false;  // whether the table had a row to read

  // Reads the row on `db`; throws DatabaseError.
  static Proprietario carrega(const QSqlDatabase& db);
  // Writes every column the settings dialog edits into the table's single row (the tax number
  // and the last backup date are not edited). Throws DatabaseError, explained where the operator
  // can act on it.
  void salva(const QSqlDatabase& db) const;

  // The three folders with a trailing separator (an empty folder is the bare separator).
  QString pastaSom() const;
  QString pastaOuvir() const;
  QString pastaExportar() const;
};

}  // namespace tavex
