#!/usr/bin/env python3
"""Answers one HTTP POST on 127.0.0.1:PORT with a SOAP reply naming what it received, then ends.

The web-service example's target: python3 loopback-server.py 8471
It says "listening on ..." once it takes connections, and gives up after 60 seconds without a
request, so it never stays behind.
"""
import http.server
import sys


class Reply(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        action = self.headers.get("SOAPAction", "")
        text = ('<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
                '<HelloResponse xmlns="urn:hearthline-example">received %d bytes for %s at %s</HelloResponse>'
                '</soap:Body></soap:Envelope>' % (len(body), action, self.path)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 8471), Reply)
server.timeout = 60
print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
server.handle_request()
