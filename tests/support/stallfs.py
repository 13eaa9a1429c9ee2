#!/usr/bin/python3
"""A storage that stops answering, for tests: a read-only FUSE mirror of a folder whose calls
(lookup and stat, listing, open, read) can be held until the test lets them go, as a network
share or a sleeping disk holds them.

    stallfs.py [--delay-ms MS] [--cache] SOURCE MOUNTPOINT CONTROLFILE

Runs in the foreground until the mount is taken away (fusermount -u MOUNTPOINT); should it be
killed instead, fusermount takes the mount away (auto_unmount). It prints
"mounted" once the kernel talks to it, and then one line for every change of state, so that
the test waits for the state instead of for a time (and "held CALL PATH" when a call is first
held, so that the test knows the program waits here):

    SIGUSR1  reads CONTROLFILE (a shell pattern, matched against each file's name; "*" holds
             everything, the folder itself included) and holds from then on every call on a
             matching path: prints "stalled PATTERN"
    SIGUSR2  lets every held call go on and holds nothing more: prints "resumed"

A held call that the kernel interrupts (the process that made it is being killed) gives up
with EINTR, as a network file system lets a killed process go; without that, no process
waiting here could end before the test resumes.

--delay-ms MS answers every call (lookup and stat, listing, open, read) MS milliseconds late, as a
share that far away does; calls made at once wait side by side, as they do on a network.

The kernel keeps no attribute, entry or negative answer of its own, so every lookup and stat
reaches this process. By default it keeps no page cache either (direct_io): every read does.
With --cache it reads through its page cache with read-ahead, as it does for sshfs or rclone: a
large read becomes a few requests of read-ahead side by side, and what one open read is not
read again while the file stays open.
"""
import argparse
import errno
import fnmatch
import os
import signal
import sys
import threading
import time

import fusepy

# How often a held call looks whether the kernel interrupted it.
INTERRUPT_POLL_SECONDS = 0.05
# The signal libfuse sends to a thread whose call the kernel interrupts; any but ours.
INTERRUPT_SIGNAL = signal.SIGRTMIN + 2


class Stall:
    """Which names are held, and the wait of a held call."""

    def __init__(self):
        self.pattern = None
        self.changed = threading.Condition()

    def set(self, pattern):
        with self.changed:
            self.pattern = pattern
            self.changed.notify_all()

    def holds(self, path):
        return self.pattern is not None and fnmatch.fnmatchcase(os.path.basename(path), self.pattern)

    def wait(self, call, path):
        with self.changed:
            if self.holds(path):
                print('held %s %s' % (call, path), flush=True)
            while self.holds(path):
                if fusepy._libfuse.fuse_interrupted():
                    raise fusepy.FuseOSError(errno.EINTR)
                self.changed.wait(INTERRUPT_POLL_SECONDS)


class Mirror(fusepy.Operations):
    use_ns = True

    def __init__(self, source, stall, delay_seconds):
        self.source = os.path.realpath(source)
        self.stall = stall
        self.delay_seconds = delay_seconds

    def _answer_late(self):
        if self.delay_seconds:
            time.sleep(self.delay_seconds)

    def _real(self, path):
        return os.path.join(self.source, path.lstrip('/'))

    def init(self, path):
        print('mounted', flush=True)

    def getattr(self, path, fh=None):
        self.stall.wait('getattr', path)
        self._answer_late()
        try:
            st = os.lstat(self._real(path))
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)
        attrs = {key: getattr(st, key) for key in
                 ('st_mode', 'st_nlink', 'st_uid', 'st_gid', 'st_size', 'st_atime_ns', 'st_mtime_ns',
                  'st_ctime_ns')}
        for key in ('st_atime', 'st_mtime', 'st_ctime'):
            attrs[key] = attrs.pop(key + '_ns')
        return attrs

    def readdir(self, path, fh):
        self.stall.wait('readdir', path)
        self._answer_late()
        return ['.', '..'] + os.listdir(self._real(path))

    def open(self, path, flags):
        self.stall.wait('open', path)
        self._answer_late()
        if flags & os.O_ACCMODE != os.O_RDONLY:
            raise fusepy.FuseOSError(errno.EROFS)
        try:
            return os.open(self._real(path), os.O_RDONLY)
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)

    def read(self, path, size, offset, fh):
        self.stall.wait('read', path)
        self._answer_late()
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(self.source)
        return {key: getattr(st, key) for key in
                ('f_bsize', 'f_frsize', 'f_blocks', 'f_bfree', 'f_bavail', 'f_files', 'f_ffree',
                 'f_favail', 'f_flag', 'f_namemax')}


def main():
    parser = argparse.ArgumentParser(description='A read-only FUSE mirror whose calls can be held.')
    parser.add_argument('--delay-ms', type=float, default=0, help='answer every call this late')
    parser.add_argument('--cache', action='store_true', help='page cache and read-ahead instead of direct_io')
    parser.add_argument('source')
    parser.add_argument('mountpoint')
    parser.add_argument('control')
    args = parser.parse_args()
    source, mountpoint, control = args.source, args.mountpoint, args.control
    stall = Stall()

    def on_stall(signum, frame):
        with open(control, encoding='utf-8') as f:
            pattern = f.read().strip() or '*'
        stall.set(pattern)
        print('stalled ' + pattern, flush=True)

    def on_resume(signum, frame):
        stall.set(None)
        print('resumed', flush=True)

    # The signals are handled here, in the main thread; libfuse's threads, started from the
    # mount's thread, inherit a mask that keeps them out.
    signal.signal(signal.SIGUSR1, on_stall)
    signal.signal(signal.SIGUSR2, on_resume)

    def serve():
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGUSR2})
        caching = {} if args.cache else {'direct_io': True}
        fusepy.FUSE(Mirror(source, stall, args.delay_ms / 1000), mountpoint, foreground=True, ro=True,
                    **caching, attr_timeout=0, entry_timeout=0, negative_timeout=0, intr=True,
                    intr_signal=int(INTERRUPT_SIGNAL), auto_unmount=True, fsname='stallfs',
                    subtype='stallfs')

    server = threading.Thread(target=serve)
    server.start()
    server.join()  # until the mount is taken away


if __name__ == '__main__':
    main()
