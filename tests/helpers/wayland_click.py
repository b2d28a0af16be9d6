#!/usr/bin/env python3
"""A pointer for a wlroots compositor that has none (a headless one).

A virtual pointer (wlr-virtual-pointer-unstable-v1) is made over the Wayland
wire protocol itself, so that no tool beyond Python is needed:

    wayland_click.py WIDTH HEIGHT

WIDTH x HEIGHT is the size of the compositor's layout. Once the pointer
exists the helper prints "ready"; then each line "click X Y" read from its
input clicks the left button there and is answered "clicked". The pointer
lives as long as the helper, so that programs started meanwhile see a
pointer from their start. The display is WAYLAND_DISPLAY (a path, or a name
in XDG_RUNTIME_DIR).
"""
import os
import socket
import struct
import sys
import time

DISPLAY_ID, REGISTRY_ID = 1, 2
BTN_LEFT = 0x110


def string_argument(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


class Connection:
    def __init__(self):
        name = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
        path = name if name.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.settimeout(10)
        self.buffer = b""
        # The server takes new object ids only in order, with no gap.
        self.last_id = REGISTRY_ID

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def send(self, object_id, opcode, payload=b""):
        size = 8 + len(payload)
        self.sock.sendall(struct.pack("<II", object_id, (size << 16) | opcode) + payload)

    def events(self):
        while True:
            while len(self.buffer) >= 8:
                object_id, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                body = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield object_id, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the compositor closed the connection")
            self.buffer += chunk

    def roundtrip(self, on_event=None):
        callback = self.new_id()
        self.send(DISPLAY_ID, 0, struct.pack("<I", callback))  # wl_display.sync
        for object_id, opcode, body in self.events():
            if object_id == callback:
                return
            if object_id == DISPLAY_ID and opcode == 0:  # wl_display.error
                raise SystemExit("protocol error: %r" % body)
            if on_event:
                on_event(object_id, opcode, body)


def main():
    width, height = (int(value) for value in sys.argv[1:3])
    connection = Connection()
    connection.send(DISPLAY_ID, 1, struct.pack("<I", REGISTRY_ID))  # get_registry
    globals_found = {}

    def on_global(object_id, opcode, body):
        if object_id == REGISTRY_ID and opcode == 0:
            name, length = struct.unpack_from("<II", body)
            interface = body[8:8 + length - 1].decode()
            version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
            globals_found[interface] = (name, version)

    connection.roundtrip(on_global)
    wanted = "zwlr_virtual_pointer_manager_v1"
    if wanted not in globals_found:
        raise SystemExit("the compositor offers no virtual pointer")
    name, version = globals_found[wanted]
    manager = connection.new_id()
    connection.send(REGISTRY_ID, 0, struct.pack("<I", name) + string_argument(wanted)
                    + struct.pack("<II", min(version, 1), manager))  # bind
    pointer = connection.new_id()
    connection.send(manager, 0, struct.pack("<II", 0, pointer))  # create_virtual_pointer(default seat)
    connection.roundtrip()
    print("ready", flush=True)

    def stamp():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    for line in sys.stdin:
        words = line.split()
        if len(words) != 3 or words[0] != "click":
            continue
        x, y = int(words[1]), int(words[2])
        # motion_absolute, then frame: the window under it sees the pointer enter.
        connection.send(pointer, 1, struct.pack("<IIIII", stamp(), x, y, width, height))
        connection.send(pointer, 4)
        connection.roundtrip()
        for state in (1, 0):  # pressed, released
            connection.send(pointer, 2, struct.pack("<III", stamp(), BTN_LEFT, state))
            connection.send(pointer, 4)
            connection.roundtrip()
        print("clicked", flush=True)
    connection.send(pointer, 8)  # destroy
    connection.roundtrip()


if __name__ == "__main__":
    main()
