#!/usr/bin/env python3
"""Starts the Linux test peers (FTP, HTTP(S), the reference server) for tests
that run under Wine, where a Windows program cannot wait for or stop a Linux
one. Each peer belongs to one TCP connection: the test sends a JSON line that
names the program, its arguments and files, then "espere <ms>" or "termine"
lines; when the connection closes, for whatever reason, the peer is stopped.
Windows paths (drive letters) in arguments and file names become the Linux
paths the Wine prefix maps them to."""

import argparse
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time

VIVOS = set()  # every peer still running, stopped when the launcher is
VIVOS_TRAVA = threading.Lock()
DRIVE = re.compile(r'^([A-Za-z]):[\\/](.*)$', re.S)


def linux_path(texto, prefixo):
    m = DRIVE.match(texto)
    if not m:
        return texto
    raiz = os.path.realpath(os.path.join(prefixo, 'dosdevices', m.group(1).lower() + ':'))
    resto = m.group(2).replace('\\', '/')
    return os.path.join(raiz, resto) if resto else raiz


def translate(texto, prefixo):
    """A whole path, or the value of "NAME=path" / "--option=path"."""
    if DRIVE.match(texto):
        return linux_path(texto, prefixo)
    nome, igual, valor = texto.partition('=')
    if igual and DRIVE.match(valor):
        return nome + '=' + linux_path(valor, prefixo)
    return texto


def status_of(codigo):
    return 128 - codigo if codigo < 0 else codigo


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return status_of(proc.returncode)


def serve(conn, prefixo):
    proc = None
    arquivo = conn.makefile('rwb', buffering=0)

    def reply(obj):
        arquivo.write((json.dumps(obj) + '\n').encode())

    try:
        pedido = json.loads(arquivo.readline() or b'{}')
        try:
            env = dict(os.environ)
            for nome in pedido.get('remover', []):
                env.pop(nome, None)
            for par in pedido.get('ambiente', []):
                nome, _, valor = translate(par, prefixo).partition('=')
                env[nome] = valor
            programa = linux_path(pedido['programa'], prefixo)
            args = [translate(a, prefixo) for a in pedido.get('args', [])]
            saida = pedido.get('saida') or None
            erros = pedido.get('erros') or None
            out = open(linux_path(saida, prefixo), 'ab') if saida else None
            err = out if erros and erros == saida else (open(linux_path(erros, prefixo), 'ab') if erros else None)
            diretorio = pedido.get('diretorio') or None
            proc = subprocess.Popen([programa] + args, stdout=out, stderr=err, env=env,
                                    cwd=linux_path(diretorio, prefixo) if diretorio else None,
                                    start_new_session=True)
            with VIVOS_TRAVA:
                VIVOS.add(proc)
            reply({'pid': proc.pid})
        except Exception as e:  # the test reports it
            reply({'erro': '%s: %s' % (type(e).__name__, e)})
            return
        for linha in arquivo:
            partes = linha.decode().split()
            if not partes:
                continue
            if partes[0] == 'espere':
                fim = time.monotonic() + int(partes[1]) / 1000.0
                while proc.poll() is None and time.monotonic() < fim:
                    time.sleep(0.005)
                rc = proc.poll()
                reply({'status': None if rc is None else status_of(rc)})
            elif partes[0] == 'termine':
                reply({'status': stop(proc)})
    except (OSError, ValueError):
        pass
    finally:
        if proc is not None:
            stop(proc)
            with VIVOS_TRAVA:
                VIVOS.discard(proc)
        conn.close()


def leave(*_):
    with VIVOS_TRAVA:
        for proc in list(VIVOS):
            if proc.poll() is None:
                proc.kill()
    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--porta-arquivo', required=True, help='file that receives the port')
    ap.add_argument('--prefixo', default=os.environ.get('WINEPREFIX', os.path.expanduser('~/.wine')))
    a = ap.parse_args()
    servidor = socket.socket()
    servidor.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    servidor.bind(('127.0.0.1', 0))
    servidor.listen(64)
    with open(a.porta_arquivo + '.tmp', 'w') as f:
        f.write(str(servidor.getsockname()[1]))
    os.replace(a.porta_arquivo + '.tmp', a.porta_arquivo)
    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGINT, leave)
    while True:
        conn, _ = servidor.accept()
        threading.Thread(target=serve, args=(conn, a.prefixo), daemon=True).start()


if __name__ == '__main__':
    main()
