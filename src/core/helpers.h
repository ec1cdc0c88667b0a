#pragma once

#include <QString>
#include <functional>

namespace tavex {

// Accented Latin letters replaced by plain ones (ª º À-Ä Ç È-Ë Ì-Ï Ñ Ò-Ö Ù-Ü, their lower-case
// forms, ÿ and Ÿ); everything else, Å Æ Ø ß among them, stays.
QString RemoveAcentos(const QString& text);

// The text without accents, every character other than "-", ".", "_", digits and ASCII letters
// replaced by "-"; as many characters as the text.
QString filenameSafe(const QString& text);

// The size in bytes of the file at path; 0 when there is no file there (a folder included).
qint64 fileSize(const QString& path);

// A size for messages: "12,3 MB" in the program's locale.
QString tamanhoLegivel(qint64 bytes);

// Copies a file over `destino` through a temporary file beside it that is synced to disk and then
// renamed over the target, so the target is always either the earlier file or the whole copy.
// `progresso` gets the bytes copied so far and the total. Throws Error with a Portuguese message.
class EscritaAtomica;
// Copies `origem` into a file being written atomically; false when `progresso` (bytes copied so
// far, total) asked to stop. Throws Error with a Portuguese message.
bool copiaPara(const QString& origem, EscritaAtomica& escrita,
               const std::function<bool(qint64 feito, qint64 total)>& progresso = {});

void copiaArquivo(const QString& origem, const QString& destino,
                  const std::function<void(qint64 feito, qint64 total)>& progresso = {});

// Whether files can be written into a folder of the settings, and if not, a message for the
// operator that names the folder and where it is set.
enum class EstadoPasta { Pronta, NaoDefinida, NaoExiste, NaoEPasta, SemPermissao };
struct ChecagemPasta {
  EstadoPasta estado = EstadoPasta::Pronta;
  QString mensagem;  // empty when ready
  bool pronta() const { return estado == EstadoPasta::Pronta; }
};
// `qual` names the folder as the settings dialog does, e.g. "de gravação". Writability is tried
// with a file of our own, so a read-only mount or an ACL is caught too.
ChecagemPasta verificaPasta(const QString& pasta, const QString& qual);

// Puts a finished file in place of `destino`: synced to disk, then renamed over it, so the
// target is always either the earlier file or the whole new one. Throws Error.
void substituiArquivo(const QString& pronto, const QString& destino);

// hh:mm:ss, two digits each at least (100:00:00 for 100 hours). Negative durations are shown
// as the positive one with a leading "-".
QString formatSecsToHMS(qint32 seconds);

}  // namespace tavex
