#!/usr/bin/env python3
"""Drives Debian's headless Chromium through the DevTools protocol against a running
TavexSoundWeb and checks what a visitor does: a record page opened at ?t=N starts the player at
that second, a click on a segment moves it, the search form finds a record by an accented word
typed without accents; and on every page an accessibility check (below) and, at a phone's width,
no sideways scrolling. Exits 0 when everything held, 1 with the reasons otherwise.

    navegador.py --porta P --ata ID --segundo 12 --trecho 45 --palavra orcamento \
                 --esperada ID [--fotos DIR]

The accessibility check, and why these two rules: a screen reader announces a form control by
its label, so every visible input, select, button and the player must have an accessible name
from a <label>, aria-label or aria-labelledby (a button's own text counts); and text must be
readable by people with low vision, so every visible text's colour against the background it is
actually painted on (the nearest ancestor with a background) must reach WCAG's 4.5:1. Both are
measured on the rendered page with the computed styles, not read from the stylesheet, so a rule
that a later one overrides cannot pass unnoticed.
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

FALHAS = []


def falha(texto):
    FALHAS.append(texto)
    print("FALHA: " + texto, flush=True)


class Navegador:
    def __init__(self):
        self.pasta = tempfile.mkdtemp(prefix="tavex-chromium-")
        programa = shutil.which("chromium") or "/usr/bin/chromium"
        self.processo = subprocess.Popen(
            [programa, "--headless=new", "--no-sandbox", "--disable-gpu",
             "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
             "--mute-audio", "--autoplay-policy=no-user-gesture-required", "--lang=pt-BR",
             "--remote-debugging-port=0", "--remote-allow-origins=*",
             "--user-data-dir=" + self.pasta, "--window-size=1280,900", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        arquivo = os.path.join(self.pasta, "DevToolsActivePort")
        limite = time.time() + 60
        while not (os.path.exists(arquivo) and open(arquivo).read().strip()):
            if time.time() > limite or self.processo.poll() is not None:
                raise RuntimeError("o Chromium não abriu a porta do DevTools")
            time.sleep(0.1)
        porta = int(open(arquivo).read().split()[0])
        alvos = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % porta))
        pagina = [a for a in alvos if a.get("type") == "page"][0]
        self.ws = websocket.create_connection(pagina["webSocketDebuggerUrl"], timeout=60)
        self.proximo = 0
        self.envia("Page.enable")
        self.envia("Runtime.enable")

    def envia(self, metodo, **params):
        self.proximo += 1
        meu = self.proximo
        self.ws.send(json.dumps({"id": meu, "method": metodo, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == meu:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (metodo, msg["error"]))
                return msg.get("result", {})

    def avalia(self, expressao):
        r = self.envia("Runtime.evaluate", expression=expressao, returnByValue=True,
                       awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    def espera(self, expressao, segundos=20):
        limite = time.time() + segundos
        while time.time() < limite:
            try:
                if self.avalia(expressao):
                    return True
            except RuntimeError:
                pass
            time.sleep(0.1)
        return False

    def abre(self, url):
        self.envia("Page.navigate", url=url)
        return self.espera("document.readyState === 'complete' && location.href === %s"
                           % json.dumps(url))

    def clica(self, seletor):
        caixa = self.avalia(
            "(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'center'});"
            " const r = e.getBoundingClientRect();"
            " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()"
            % json.dumps(seletor))
        for tipo in ("mousePressed", "mouseReleased"):
            self.envia("Input.dispatchMouseEvent", type=tipo, x=caixa["x"], y=caixa["y"],
                       button="left", clickCount=1)

    def largura(self, pixels, altura):
        self.envia("Emulation.setDeviceMetricsOverride", width=pixels, height=altura,
                   deviceScaleFactor=1, mobile=pixels < 600)

    def foto(self, caminho):
        dados = self.envia("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        with open(caminho, "wb") as f:
            f.write(base64.b64decode(dados["data"]))

    def fecha(self):
        try:
            self.ws.close()
        finally:
            self.processo.terminate()
            try:
                self.processo.wait(20)
            except subprocess.TimeoutExpired:
                self.processo.kill()
                self.processo.wait()
            shutil.rmtree(self.pasta, ignore_errors=True)


ACESSIBILIDADE = r"""
(() => {
  const problemas = [];
  if (!document.documentElement.lang) problemas.push('página sem lang');
  if (!document.title.trim()) problemas.push('página sem título');
  if (document.querySelectorAll('h1').length !== 1) problemas.push('a página não tem um h1');
  const visivel = e => { const r = e.getBoundingClientRect(); const s = getComputedStyle(e);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none'; };
  for (const e of document.querySelectorAll('input, select, textarea, button, audio')) {
    if (e.type === 'hidden' || !visivel(e)) continue;
    let nome = e.labels ? Array.from(e.labels).map(l => l.textContent.trim()).join(' ') : '';
    if (!nome) nome = (e.getAttribute('aria-label') || '').trim();
    if (!nome && e.getAttribute('aria-labelledby'))
      nome = e.getAttribute('aria-labelledby').split(/\s+/)
        .map(id => (document.getElementById(id) || {textContent: ''}).textContent).join(' ').trim();
    if (!nome && e.tagName === 'BUTTON') nome = e.textContent.trim();
    if (!nome) problemas.push('controle sem rótulo: ' + e.outerHTML.slice(0, 100));
  }
  for (const i of document.querySelectorAll('img')) if (!i.hasAttribute('alt'))
    problemas.push('imagem sem alt');
  const cor = s => { const m = /rgba?\(([^)]+)\)/.exec(s); if (!m) return null;
    const p = m[1].split(',').map(Number); return {r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1}; };
  const lum = c => { const f = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b); };
  const fundo = e => { for (; e; e = e.parentElement) { const c = cor(getComputedStyle(e).backgroundColor);
    if (c && c.a > 0) return c; } return {r: 255, g: 255, b: 255, a: 1}; };
  const andador = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const vistos = new Set();
  let medidos = 0;
  while (andador.nextNode()) {
    const e = andador.currentNode.parentElement;
    if (!andador.currentNode.textContent.trim() || vistos.has(e)) continue;
    vistos.add(e);
    if (!visivel(e) && !e.classList.contains('pular')) continue;
    const a = lum(cor(getComputedStyle(e).color)), b = lum(fundo(e));
    const razao = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    medidos++;
    if (razao < 4.5) problemas.push('contraste ' + razao.toFixed(2) + ':1 em "' +
                                    e.textContent.trim().slice(0, 40) + '"');
  }
  if (medidos < 5) problemas.push('poucos textos medidos: ' + medidos);
  return problemas;
})()
"""


def confere_pagina(nav, nome, fotos):
    for problema in nav.avalia(ACESSIBILIDADE):
        falha("%s: %s" % (nome, problema))
    for largura, altura in ((360, 740), (1280, 900)):
        nav.largura(largura, altura)
        time.sleep(0.2)
        sobra = nav.avalia("document.documentElement.scrollWidth - window.innerWidth")
        if sobra > 0:
            falha("%s a %d px: a página rola para o lado (%d px a mais)" % (nome, largura, sobra))
        if fotos:
            nav.foto(os.path.join(fotos, "%s-%d.png" % (nome, largura)))
    nav.envia("Emulation.clearDeviceMetricsOverride")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--porta", type=int, required=True)
    p.add_argument("--ata", type=int, required=True)
    p.add_argument("--segundo", type=float, required=True)
    p.add_argument("--trecho", type=float, required=True)
    p.add_argument("--palavra", required=True)
    p.add_argument("--esperada", type=int, required=True)
    p.add_argument("--fotos")
    a = p.parse_args()
    base = "http://127.0.0.1:%d" % a.porta
    nav = Navegador()
    try:
        tempo = "document.getElementById('gravacao').currentTime"
        pronto = "document.getElementById('gravacao').readyState >= 1"
        url = "%s/ata/%d?t=%g" % (base, a.ata, a.segundo)
        if not nav.abre(url):
            falha("a página %s não abriu" % url)
        if not nav.espera("%s && Math.abs(%s - %g) < 0.5" % (pronto, tempo, a.segundo)):
            falha("com ?t=%g o player está em %s" % (a.segundo, nav.avalia(tempo)))
        confere_pagina(nav, "ata", a.fotos)

        # A click on the segment's link moves the player there, without leaving the page.
        nav.avalia("window.__mesmaPagina = true")
        nav.clica("a.trecho[data-t='%g']" % a.trecho)
        if not nav.espera("Math.abs(%s - %g) < 0.5" % (tempo, a.trecho)):
            falha("depois do clique no trecho o player está em %s" % nav.avalia(tempo))
        if not nav.avalia("window.__mesmaPagina === true"):
            falha("o clique no trecho recarregou a página")
        if not nav.avalia("location.search === '?t=%g'" % a.trecho):
            falha("o endereço não mostra o trecho: %s" % nav.avalia("location.href"))

        # #t= in the address does the same.
        url = "%s/ata/%d#t=%g" % (base, a.ata, a.segundo + 3)
        nav.abre(url)
        if not nav.espera("%s && Math.abs(%s - %g) < 0.5" % (pronto, tempo, a.segundo + 3)):
            falha("com #t=%g o player está em %s" % (a.segundo + 3, nav.avalia(tempo)))

        # The search form, typed into as a visitor types, without accents.
        if not nav.abre(base + "/"):
            falha("a página inicial não abriu")
        confere_pagina(nav, "inicio", a.fotos)
        nav.clica("#texto")
        nav.envia("Input.insertText", text=a.palavra)
        nav.clica("form.busca button[type=submit]")
        if not nav.espera("location.pathname === '/atas' && document.readyState === 'complete'"):
            falha("o formulário não levou à pesquisa")
        achadas = nav.avalia(
            "Array.from(document.querySelectorAll('.lista h3 a')).map(a => a.getAttribute('href'))")
        if achadas != ["/ata/%d" % a.esperada]:
            falha("a pesquisa por %r achou %s" % (a.palavra, achadas))
        if nav.avalia("document.getElementById('texto').value") != a.palavra:
            falha("o formulário do resultado não mostra a palavra pesquisada")
        confere_pagina(nav, "pesquisa", a.fotos)

        nav.abre(base + "/ata/999999")
        confere_pagina(nav, "nao-encontrada", a.fotos)
    finally:
        nav.fecha()
    if FALHAS:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
