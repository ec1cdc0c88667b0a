# A server on 127.0.0.1 that accepts connections and then says nothing ("silent") or only the
# FTP greeting ("greet"). Prints its port, then one line per connection accepted.
import socket, sys, threading

mode = sys.argv[1] if len(sys.argv) > 1 else "silent"
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
held = []
while True:
    conn, _ = server.accept()
    held.append(conn)
    if mode == "greet":
        conn.sendall(b"220 ready\r\n")
    print("accepted", flush=True)
