// The site's one stylesheet and its few lines of script, served as /estilo.css and /player.js.
#include "web/paginas.h"

namespace tavex::web {

// Colours, each pair with a contrast ratio of at least 4.5:1 (the browser test measures every
// text on every page): text #1b1b1b on white and on #f3f5f8; links #0b4f8a; the top band white on
// #0b3d6b; muted text #4a4a4a.
QByteArray estilo() {
  return QByteArrayLiteral(R"CSS(*{box-sizing:border-box}
html{font-size:100%;-webkit-text-size-adjust:100%}
body{margin:0;font-family:"Liberation Sans",Arial,Helvetica,sans-serif;line-height:1.5;color:#1b1b1b;background:#fff}
.faixa{max-width:52rem;margin:0 auto;padding:0 1rem}
a{color:#0b4f8a}
a:hover{color:#062c4d}
:focus-visible{outline:3px solid #c25e00;outline-offset:2px}
.pular{position:absolute;left:-999px;top:0;background:#fff;color:#0b4f8a;padding:.5rem 1rem;z-index:2}
.pular:focus{left:0}
.topo{background:#0b3d6b;color:#fff;padding:.75rem 0}
.topo a{color:#fff;text-decoration:none}
.topo a:hover{text-decoration:underline}
.orgao{margin:0;font-size:1.25rem;font-weight:bold;line-height:1.3}
.subtitulo{margin:0;font-size:.95rem}
h1{font-size:1.6rem;line-height:1.25;margin:1.25rem 0 .75rem}
h2{font-size:1.25rem;margin:1.5rem 0 .5rem}
h3{font-size:1.05rem;margin:0 0 .25rem}
.busca{background:#f3f5f8;border:1px solid #c8ced6;border-radius:6px;padding:1rem;margin:1rem 0}
.busca h2{margin-top:0}
.campos{display:grid;grid-template-columns:1fr;gap:.75rem}
.campo label{display:block;font-weight:bold;margin-bottom:.2rem}
.campo input,.campo select{width:100%;font:inherit;padding:.5rem;border:1px solid #6b6b6b;border-radius:4px;background:#fff;color:#1b1b1b;min-height:2.75rem}
.botao{margin-top:1rem;font:inherit;font-weight:bold;background:#0b3d6b;color:#fff;border:0;border-radius:4px;padding:.65rem 1.5rem;min-height:2.75rem;cursor:pointer}
.botao:hover{background:#062c4d}
@media (min-width:40rem){.campos{grid-template-columns:1fr 1fr}.largo{grid-column:1/-1}}
@media (min-width:56rem){.campos{grid-template-columns:repeat(4,1fr)}}
.lista{list-style:none;padding:0;margin:0}
.ata{border-bottom:1px solid #d5dae0;padding:.75rem 0}
.ata p{margin:.2rem 0;overflow-wrap:anywhere}
.meta,.contagem,.trilha{color:#4a4a4a}
.paginas{display:flex;gap:1rem;margin:1rem 0}
.paginas a{padding:.5rem .75rem;border:1px solid #0b4f8a;border-radius:4px}
.dados{display:grid;grid-template-columns:1fr;gap:.25rem;margin:0}
.dados div{display:flex;gap:.5rem}
.dados dt{font-weight:bold;min-width:8rem}
.dados dd{margin:0}
@media (min-width:40rem){.dados{grid-template-columns:1fr 1fr}}
.observacoes p{margin:.25rem 0;overflow-wrap:anywhere}
audio{width:100%;margin:.5rem 0}
.trechos{padding-left:1.5rem}
.trechos li{margin:.4rem 0}
.trechos .hora{font-variant-numeric:tabular-nums;font-weight:bold}
.copiar{font:inherit;font-size:.875rem;margin-left:.5rem;padding:.25rem .6rem;background:#fff;color:#0b4f8a;border:1px solid #0b4f8a;border-radius:4px;cursor:pointer;min-height:2rem}
.aviso{min-height:1.5rem;color:#1b1b1b}
.rodape{margin-top:2rem;padding-top:1rem;padding-bottom:1rem;border-top:1px solid #d5dae0;color:#4a4a4a;font-size:.9rem}
)CSS");
}

// Plays from the second in ?t= or #t= once the recording's length is known; a segment link
// moves the player there without reloading the page; the copy buttons put a segment's address on
// the clipboard. Without script the links still open the page at that second.
QByteArray script() {
  return QByteArrayLiteral(R"JS('use strict';
(function () {
  function segundos(texto) {
    var m = /(?:^|[?&#])t=(\d+(?:\.\d+)?)/.exec(texto || '');
    return m ? parseFloat(m[1]) : null;
  }
  function doEndereco() {
    var t = segundos(location.hash);
    return t === null ? segundos(location.search) : t;
  }
  document.addEventListener('DOMContentLoaded', function () {
    var audio = document.getElementById('gravacao');
    function vaiPara(t, tocar) {
      if (!audio || t === null) return;
      var aplica = function () {
        audio.currentTime = t;
        if (tocar) { var p = audio.play(); if (p && p.catch) p.catch(function () {}); }
      };
      if (audio.readyState >= 1) aplica();
      else audio.addEventListener('loadedmetadata', aplica, { once: true });
    }
    if (audio) {
      vaiPara(doEndereco(), false);
      window.addEventListener('hashchange', function () { vaiPara(doEndereco(), true); });
      window.addEventListener('popstate', function () { vaiPara(doEndereco(), true); });
      document.querySelectorAll('a.trecho').forEach(function (a) {
        a.addEventListener('click', function (e) {
          if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
          e.preventDefault();
          history.pushState(null, '', a.getAttribute('href'));
          vaiPara(parseFloat(a.getAttribute('data-t')), true);
        });
      });
    }
    var aviso = document.getElementById('aviso');
    document.querySelectorAll('button.copiar').forEach(function (b) {
      b.hidden = false;
      b.addEventListener('click', function () {
        var url = new URL(b.getAttribute('data-href'), location.href).href;
        var feito = function () { if (aviso) aviso.textContent = 'Link copiado: ' + url; };
        var manual = function () { window.prompt('Copie o link do trecho:', url); };
        if (navigator.clipboard && navigator.clipboard.writeText)
          navigator.clipboard.writeText(url).then(feito, manual);
        else manual();
      });
    });
  });
})();
)JS");
}

}  // namespace tavex::web
