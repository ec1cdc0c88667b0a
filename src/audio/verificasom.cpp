#include "audio/verificasom.h"

#include <QFileInfo>

#include "audio/basesom.h"
#include "common/filedigest.h"

namespace tavex {

TVerificaSomThread::TVerificaSomThread(QString pPath, qint64 pId, QString pMD5Original,
                                       TfrmBaseSom* pForm)
    : FPath(std::move(pPath)), FId(pId), FMD5Original(std::move(pMD5Original)), FForm(pForm) {
  setObjectName(QStringLiteral("tavex-verifica-som"));
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  if (pForm)
    pForm->verificacoes_.append(this);
}

TVerificaSomThread::~TVerificaSomThread() = default;

void TVerificaSomThread::run() {
  // A folder is no file: a record without audio names the folder itself.
  if (!QFileInfo(FPath).isFile()) {
    emit naoEncontrado(FId);
    return;
  }
  std::optional<QString> digest;
  try {
    digest = md5(FPath, [this](qint64, qint64) { return !cancelado_.load(); });
  } catch (const FileDigestError&) {
    // Locked or unreadable: the record stays in the checking state until the next check.
    return;
  }
  if (cancelado_ || !digest)
    return;
  const int segundos = segundosDaDuracao(duracaoAudio(FPath).value_or(QString()));
  if (cancelado_)
    return;
  emit resultado(FId, FMD5Original, *digest, segundos);
}

}  // namespace tavex
