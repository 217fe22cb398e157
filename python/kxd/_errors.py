"""The exceptions of kxd, raised by the compiled reader."""

import os


class KXError(Exception):
    """The reader could not do what was asked: the file is damaged, or a part
    of it is missing. ``status`` is the library's status number,
    ``status_name`` its name, ``reason`` what was wrong and where."""

    def __init__(self, file, status, status_name, reason):
        self.file = os.fsdecode(file)
        self.status = status
        self.status_name = status_name
        self.reason = reason
        super().__init__(f"{self.file}: {status_name}: {reason}")

    def __reduce__(self):
        return (type(self), (os.fsencode(self.file), self.status, self.status_name, self.reason))


class KXOpenError(KXError, OSError):
    """The file could not be opened as a recording."""

    def __init__(self, file, status, status_name, reason):
        KXError.__init__(self, file, status, status_name, reason)
        self.filename = self.file

    def __str__(self):
        return KXError.__str__(self)
