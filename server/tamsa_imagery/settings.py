"""Every fixed value of the server, in one object handed to what uses it: the program runs
with the defaults, and tests make the limits small."""

import dataclasses

from . import build


@dataclasses.dataclass(frozen=True)
class Settings:
    default_picture: str = build.DEFAULT_PICTURE
    default_bind: str = "127.0.0.1"
    default_port: int = build.DEFAULT_PORT
    # A new connection has head_time_limit seconds to send its whole request head. Between
    # requests a connection may stay silent for idle_time_limit seconds; once the first
    # byte of the next head is in, the rest must follow within head_time_limit.
    head_time_limit: float = 10.0
    idle_time_limit: float = 30.0
    # A client reads every body_piece bytes of a body within body_time_limit seconds, or is
    # cut off: with 256 KiB in 30 s, that is about 70 kbit/s.
    body_time_limit: float = 30.0
    body_piece: int = 256 * 1024
    # Connections served at once (fewer when the open-file limit allows fewer). When all
    # are taken, the one that has waited longest for its next request is closed for a
    # newcomer; only when none waits does a newcomer get 503.
    max_connections: int = 4096
    head_limit: int = 16 * 1024
    # How long a connection closed on the server's initiative drains what the client still
    # sends, so that the client reads the answer instead of a reset.
    linger_time: float = 2.0
    # GDAL's block cache for `prepare --tiles`, in bytes: the rows of one strip of tiles
    # are read once, in order, so a small cache is enough.
    gdal_cache: int = 16 << 20
    # Threads that encode, write and check the tiles.
    tile_threads: int = 4

    @classmethod
    def names(cls):
        return [field.name for field in dataclasses.fields(cls)]
