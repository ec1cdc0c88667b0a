# A real FTP server (pyftpdlib) over a folder that announces every file 1000 bytes longer than
# it is, so a download ends short of what the server promised. Arguments: folder, user,
# password. Prints its port.
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

folder, user, password = sys.argv[1:4]


class Liar(FTPHandler):
    def ftp_SIZE(self, path):
        try:
            self.respond("213 %d" % (os.path.getsize(path) + 1000))
        except OSError as err:
            self.respond("550 %s." % err.strerror)


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, folder, perm="elr")
Liar.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Liar)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
