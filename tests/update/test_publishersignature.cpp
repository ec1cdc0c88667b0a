/*
 * Checks checkSignature and checkSignedComment against signatures made inside each test. The
 * fixture gives each test a temporary folder with two signing keys, the publisher's and a
 * stranger's, plus a 200003-byte program file. check() verifies a file against the publisher's
 * public key as TavexSound 2.0.4. In each table-driven test, the loop resets the signature and the
 * program before a case's arrange step changes them, so no case inherits another's damage. Each
 * case ties one SignatureCheck outcome to one way a signature can be made or spoiled, and
 * allowsRollback is only consulted on comments whose signature checked out.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "common/publishersignature.h"
#include "support/tempfolder.h"
#include "update/updatetestsupport.h"

using namespace tavex;
using namespace tavex::test;

namespace {

// Members are initialised in declaration order, so folder exists before the two Signer keys and
// the program are created inside it.
class PublisherSignature : public ::testing::Test {
 public:
  TempFolder folder;
  Signer publisher{folder.file(QStringLiteral("publisher"))};
  Signer stranger{folder.file(QStringLiteral("stranger"))};
  // 200000 bytes of 'p' followed by "fim", 200003 bytes in all; the truncation case below cuts it
  // to 100000, and folder.write returns the path that check() uses by default.
  QString program = folder.write(QStringLiteral("TavexSound"), QByteArray(200000, 'p') + "fim");

  // An empty argument means the fixture's program. The expected name and version are fixed, so
  // only a TavexSound 2.0.4 comment signed with the publisher's key can come out Valid.
  SignatureCheck check(const QString& file = {}) {
    return checkSignature(file.isEmpty() ? program : file, publisher.publicKey(),
                          QStringLiteral("TavexSound"), QStringLiteral("2.0.4"));
  }
};

TEST_F(PublisherSignature, AcceptsOnlyTheConfiguredPublishersSignatureOfThatFileAndVersion) {
  struct Case {
    const char* what;
    std::function<void(PublisherSignature&)> arrange;
    SignatureCheck expected;
  };
  // The comment a correct signature carries; cases that need a wrong name or version build their
  // own with Signer::comment.
  const QString good = Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.4"));
  const std::vector<Case> cases = {
      {"signed by the publisher", [&](auto& t) { t.publisher.sign(t.program, good); },
       SignatureCheck::Valid},
      {"no signature file", [](auto&) {}, SignatureCheck::SignatureMissing},
      {"signed by another key", [&](auto& t) { t.stranger.sign(t.program, good); },
       SignatureCheck::OtherKey},
      {"signature of another file's bytes",
       [&](auto& t) {
         const QString other = t.folder.write(QStringLiteral("outro"), "outro programa");
         // Signs the other file but writes the result where the program's signature is looked for,
         // so the key and comment match and only the signed bytes differ.
         t.publisher.sign(other, good, signaturePath(t.program));
       },
       SignatureCheck::BadSignature},
      {"signed as another file",
       [](auto& t) {
         // Right key and version but the updater's name, so the name inside the signed comment is
         // compared too.
         t.publisher.sign(t.program, Signer::comment(QStringLiteral("TavexSoundUpdate"),
                                                     QStringLiteral("2.0.4")));
       },
       SignatureCheck::OtherFile},
      {"signed as an older version",
       [](auto& t) {
         t.publisher.sign(t.program,
                          Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.3")));
       },
       SignatureCheck::OtherVersion},
      {"a version that only begins alike",
       [](auto& t) {
         // 2.0.41 begins with 2.0.4, so this comes out OtherVersion only if the version is
         // compared whole and not as a prefix.
         t.publisher.sign(t.program,
                          Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.41")));
       },
       SignatureCheck::OtherVersion},
      {"truncated after signing",
       [&](auto& t) {
         t.publisher.sign(t.program, good);
         QFile f(t.program);
         // Keeps the first 100000 of the 200003 signed bytes.
         ASSERT_TRUE(f.resize(100000));
       },
       SignatureCheck::BadSignature},
      {"one byte changed after signing",
       [&](auto& t) {
         t.publisher.sign(t.program, good);
         QFile f(t.program);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         // Overwrites the 'p' at offset 5 with 'x'; the length stays 200003, so only the check
         // over the content can catch it.
         f.seek(5);
         f.write("x");
       },
       SignatureCheck::BadSignature},
      {"trusted comment rewritten to the wanted version",
       [](auto& t) {
         t.publisher.sign(t.program,
                          Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.3")));
         QByteArray sig = readBytes(signaturePath(t.program));
         // The text is edited after signing, so the signature still covers the old comment;
         // BadComment here shows the comment is verified, not just read from the file.
         sig.replace("version:2.0.3", "version:2.0.4");
         t.folder.write(QStringLiteral("TavexSound.minisig"), sig);
       },
       SignatureCheck::BadComment},
      {"legacy (not prehashed) form", [&](auto& t) { t.publisher.sign(t.program, good, {}, true); },
       SignatureCheck::Malformed},
      {"garbage signature file",
       [](auto& t) { t.folder.write(QStringLiteral("TavexSound.minisig"), "not a signature\n"); },
       SignatureCheck::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no signature and the original program bytes, because earlier cases
    // truncate or overwrite the program.
    QFile::remove(signaturePath(program));
    folder.write(QStringLiteral("TavexSound"), QByteArray(200000, 'p') + "fim");
    c.arrange(*this);
    // describe turns the result into readable text for the failure message.
    EXPECT_EQ(check(), c.expected) << describe(check()).toStdString();
  }
}

TEST_F(PublisherSignature, AMissingFileOrAnUnreadableKeyNeverPasses) {
  // A valid signature exists, so the results below come from the missing file or the unreadable
  // key alone.
  publisher.sign(program, Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.4")));
  // The named file does not exist, and FileMissing is reported even though the program beside it
  // is properly signed.
  EXPECT_EQ(check(folder.file(QStringLiteral("nada"))), SignatureCheck::FileMissing);
  // An empty key and two that cannot be read as a key all give Malformed, never a pass.
  for (const QString& key : {QString(), QStringLiteral("RWQ"), QStringLiteral("não é base64")})
    EXPECT_EQ(checkSignature(program, key, QStringLiteral("TavexSound"), QStringLiteral("2.0.4")),
              SignatureCheck::Malformed);
  // The whole minisign.pub file serves as well as its key line.
  const QString file = QStringLiteral("untrusted comment: minisign public key\n") +
                       publisher.publicKey() + QLatin1Char('\n');
  EXPECT_EQ(checkSignature(program, file, QStringLiteral("TavexSound"), QStringLiteral("2.0.4")),
            SignatureCheck::Valid);
}

// What the update check can know from the signature file alone, before the program is fetched:
// that the publisher signed this comment, for this file and version, and whether it allows a
// way back.
TEST_F(PublisherSignature, TheSignedCommentAloneTellsTheVersionAndAWayBack) {
  const QString sig = signaturePath(program);
  const QString old = Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.2"));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    SignatureCheck expected;
    bool rollback;
  };
  const std::vector<Case> cases = {
      {"rollback", [&] { publisher.sign(program, old + QStringLiteral(" rollback")); },
       SignatureCheck::Valid, true},
      {"rollback first, tab-separated",
       [&] { publisher.sign(program, QStringLiteral("rollback\t") + old); }, SignatureCheck::Valid,
       true},
      {"no rollback", [&] { publisher.sign(program, old); }, SignatureCheck::Valid, false},
      {"a word that only contains it",
       [&] { publisher.sign(program, old + QStringLiteral(" rollbacks")); }, SignatureCheck::Valid,
       false},
      {"another case", [&] { publisher.sign(program, old + QStringLiteral(" ROLLBACK")); },
       SignatureCheck::Valid, false},
      {"rollback added to a signed comment",
       [&] {
         publisher.sign(program, old);
         QByteArray bytes = readBytes(sig);
         // Appending rollback after signing breaks the signature over the comment, so the result
         // is BadComment and no rollback is granted.
         bytes.replace("version:2.0.2", "version:2.0.2 rollback");
         folder.write(QStringLiteral("TavexSound.minisig"), bytes);
       },
       SignatureCheck::BadComment, false},
      {"by another key", [&] { stranger.sign(program, old + QStringLiteral(" rollback")); },
       SignatureCheck::OtherKey, false},
      {"another version",
       [&] {
         publisher.sign(program,
                        Signer::comment(QStringLiteral("TavexSound"), QStringLiteral("2.0.1")) +
                            QStringLiteral(" rollback"));
       },
       SignatureCheck::OtherVersion, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(sig);
    c.arrange();
    // The program's bytes take no part: a file that is not the signed one changes nothing.
    folder.write(QStringLiteral("TavexSound"), "outro programa");
    // Filled by checkSignedComment with the signed comment text, which allowsRollback then reads.
    QString comment;
    EXPECT_EQ(checkSignedComment(sig, publisher.publicKey(), QStringLiteral("TavexSound"),
                                 QStringLiteral("2.0.2"), &comment),
              c.expected);
    // Rollback counts only when the check was Valid; the cases show it must be the whole
    // lower-case word rollback, set off by a space or a tab, at either end of the comment.
    EXPECT_EQ(c.expected == SignatureCheck::Valid && allowsRollback(comment), c.rollback);
  }
  // With the signature removed the result is SignatureMissing; this call leaves out the comment
  // output, which the function does not require.
  QFile::remove(sig);
  EXPECT_EQ(checkSignedComment(sig, publisher.publicKey(), QStringLiteral("TavexSound"),
                               QStringLiteral("2.0.2")),
            SignatureCheck::SignatureMissing);
}

}  // namespace
