#include "common/textosistema.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace tavex {

namespace {

struct Razao {
  int erro;
  const char* texto;
};

// The reasons a clerk can meet: disks, folders, shares and the network.
constexpr Razao kRazoes[] = {
    {EPERM, "Operação não permitida"},
    {ENOENT, "Arquivo ou pasta inexistente"},
    {EIO, "Erro de leitura ou gravação no dispositivo"},
    {EACCES, "Permissão negada"},
    {EEXIST, "O arquivo já existe"},
    {ENOTDIR, "Não é uma pasta"},
    {EISDIR, "É uma pasta"},
    {EINVAL, "Argumento inválido"},
    {EMFILE, "Arquivos abertos demais"},
    {ENFILE, "Arquivos abertos demais no sistema"},
    {EFBIG, "Arquivo grande demais"},
    {ENOSPC, "Não há espaço livre no disco"},
    {EROFS, "O disco só permite leitura"},
    {ENAMETOOLONG, "Nome de arquivo longo demais"},
    {ENOTEMPTY, "A pasta não está vazia"},
    {EBUSY, "Dispositivo ou recurso ocupado"},
    {EXDEV, "Não é possível mover entre discos diferentes"},
    {EDQUOT, "Cota de disco excedida"},
    {ENOMEM, "Memória insuficiente"},
    {ETIMEDOUT, "Tempo de conexão esgotado"},
    {ECONNREFUSED, "Conexão recusada"},
    {EHOSTUNREACH, "Não há rota para o servidor"},
    {EHOSTDOWN, "O servidor está desligado"},
    {ENETUNREACH, "Rede inalcançável"},
    {ENETDOWN, "A rede está desligada"},
    {ECONNRESET, "Conexão encerrada pelo outro lado"},
    {ECONNABORTED, "Conexão interrompida"},
    {EPIPE, "Conexão interrompida"},
    {ESTALE, "O arquivo de rede não está mais disponível"},
    {ENODEV, "Dispositivo inexistente"},
    {ENXIO, "Dispositivo ou endereço inexistente"},
    {EAGAIN, "Recurso temporariamente indisponível"},
    {ETXTBSY, "Arquivo em uso"},
    {ELOOP, "Ligações simbólicas demais"},
    {ENOMEDIUM, "Nenhuma mídia na unidade"},
    {EINTR, "Operação interrompida"},
};

// English as the C library writes it, longest first so that "Too many open files in system"
// is not taken for "Too many open files".
const std::vector<std::pair<QString, QString>>& traducoes() {
  static const std::vector<std::pair<QString, QString>> lista = [] {
    std::vector<std::pair<QString, QString>> l;
    const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    for (const Razao& r : kRazoes)
      l.emplace_back(QString::fromUtf8(strerror_l(r.erro, c)), QString::fromUtf8(r.texto));
    freelocale(c);
    // Qt's own words for a device that set no reason.
    l.emplace_back(QStringLiteral("Unknown error"), QStringLiteral("Erro desconhecido"));
    std::stable_sort(l.begin(), l.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return l;
  }();
  return lista;
}

}  // namespace

QString textoDoSistema(int erro) {
  for (const Razao& r : kRazoes)
    if (r.erro == erro)
      return QString::fromUtf8(r.texto);
  return emPortugues(QString::fromLocal8Bit(std::strerror(erro)));
}

QString emPortugues(QString texto) {
  for (const auto& [ingles, portugues] : traducoes()) {
    qsizetype de = 0;
    while ((de = texto.indexOf(ingles, de)) >= 0) {
      // Whole phrases only: a longer word that merely contains one is left alone.
      const qsizetype ate = de + ingles.size();
      const bool inicio = de == 0 || !texto.at(de - 1).isLetterOrNumber();
      const bool fim = ate == texto.size() || !texto.at(ate).isLetterOrNumber();
      if (inicio && fim) {
        texto.replace(de, ingles.size(), portugues);
        de += portugues.size();
      } else {
        de = ate;
      }
    }
  }
  return texto;
}

}  // namespace tavex
