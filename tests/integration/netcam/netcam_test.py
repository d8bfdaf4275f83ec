#!/usr/bin/python3
"""Network cameras through the real engine (engine_runner) against cameras on 127.0.0.1:
  netcam_test.py BUILD_DIR http   an HTTP MJPEG camera recorded for 5 s
  netcam_test.py BUILD_DIR rtsp   an RTSP H.264 camera whose server is killed and
                                  restarted while recording, beside an RTSP MJPEG camera,
                                  a camera with wrong credentials and one on a closed port
Exit 0 passed, 1 failed, 77 skipped (no GStreamer RTSP server)."""
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM = r"HKLM\Software\Tesmark\Halvard Surveillance Server\System\Network Cameras"
GROUP = r"HKLM\Software\Tesmark\Halvard Surveillance Server\Camera Group"
failures = []


def check(condition, text):
    print(("ok   " if condition else "FAIL ") + text, flush=True)
    if not condition:
        failures.append(text)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Runner:
    """engine_runner with its output lines collected, each with the moment it came."""

    def __init__(self, build, env, seconds):
        self.lines = []
        self.proc = subprocess.Popen([os.path.join(build, "tests", "engine_runner"), "--seconds", str(seconds)],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.err = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.err), daemon=True).start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append((time.monotonic(), line.rstrip("\n")))

    def wait_for(self, word, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            for when, line in self.lines:
                if word in line:
                    return when, line
            time.sleep(0.05)
        return None, None

    def finish(self, limit=30):
        self.proc.wait(limit)
        time.sleep(0.2)


class Setup:
    def __init__(self, build):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="netcam-")
        self.env = dict(os.environ, HALVARD_REGISTRY=os.path.join(self.dir, "registry.db"),
                        HALVARD_DATA=self.dir + "/", HALVARD_SIMULATED_CARDS="0",
                        HALVARD_V4L2_DIR=os.path.join(self.dir, "no-v4l2"))
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"
        libs = [os.path.join(build, "lib", n) for n in ("libZelSplitter.so", "libZelMotion.so", "libZelHDSimulation.so")]
        subprocess.run([os.path.join(build, "bin", "halvard-regsvr")] + libs, env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def reg(self, *args):
        return subprocess.run([os.path.join(self.build, "bin", "halvard-reg")] + list(args), env=self.env,
                              check=True, capture_output=True, text=True).stdout

    def camera(self, name, url, resolution):
        self.reg("set", SYSTEM, name, "sz", url)
        self.reg("set", GROUP + "\\" + name, "Data Resolution", "dword", str(resolution))

    def recordings(self, name):
        return sorted(glob.glob(os.path.join(self.dir, "VideoArchive", name, "*", "*", "*.wmv")))

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def probe(path, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", entries, "-of", "default=nw=1",
                          path], capture_output=True, text=True)
    values = dict(line.split("=", 1) for line in out.stdout.splitlines() if "=" in line)
    return values, out.stderr


def start_server(args):
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = proc.stdout.readline()
    if line.startswith("skip"):
        proc.wait()
        return None, line.strip()
    if not line.startswith("ready"):
        proc.kill()
        raise RuntimeError("camera server did not start: " + line)
    return proc, int(line.split()[1])


def no_secrets(texts, secret):
    return not any(secret in t for t in texts)


def test_http(build):
    s = Setup(build)
    server = None
    try:
        server, port = start_server([sys.executable, os.path.join(HERE, "mjpeg_server.py"), "0", "800", "600"])
        s.camera("Yard", "http://keeper:hunter2@127.0.0.1:%d/video" % port, 3)  # 640x480
        listing = s.reg("settings") + s.reg("query", SYSTEM)
        check("hunter2" not in listing and "keeper:***@127.0.0.1" in listing,
              "halvard-reg settings and query show the address with the password masked")
        runner = Runner(build, s.env, 5)
        started, _ = runner.wait_for("running", 20)
        stopped, _ = runner.wait_for("stopped", 30)
        runner.finish()
        check(started is not None and stopped is not None, "the runner started and stopped the camera group")
        files = s.recordings("Yard")
        check(len(files) == 1, "one recording of the network camera: %s" % files)
        if files and started and stopped:
            size, _ = probe(files[0], "stream=width,height")
            check(size.get("width") == "640" and size.get("height") == "480",
                  "the recording decodes at the configured 640x480: %s" % size)
            duration, errors = probe(files[0], "format=duration")
            recorded = stopped - started
            got = float(duration.get("duration", "0"))
            check(abs(got - recorded) < 0.5, "duration %.2f s for %.2f s recorded" % (got, recorded))
            check(errors.strip() == "", "ffprobe reads it without errors")
        texts = [l for _, l in runner.lines] + [l for _, l in runner.err]
        check(no_secrets(texts, "hunter2"), "no line carries the password")
    finally:
        if server:
            server.kill()
        s.close()


def test_rtsp(build):
    s = Setup(build)
    servers = []
    try:
        port = free_port()
        server, bound = start_server(["/usr/bin/python3", os.path.join(HERE, "rtsp_server.py"), str(port)])
        if server is None:
            print(bound)
            return 77
        servers.append(server)
        secured, secured_port = start_server(["/usr/bin/python3", os.path.join(HERE, "rtsp_server.py"),
                                              str(free_port()), "--auth"])
        servers.append(secured)
        jpeg, jpeg_port = start_server(["/usr/bin/python3", os.path.join(HERE, "rtsp_server.py"), str(free_port())])
        servers.append(jpeg)
        s.camera("Porch", "rtsp://127.0.0.1:%d/mjpeg" % jpeg_port, 3)  # 640x480
        s.camera("Gate", "rtsp://127.0.0.1:%d/h264" % port, 0)  # 320x240
        s.camera("Vault", "rtsp://viewer:wrongpass@127.0.0.1:%d/h264" % secured_port, 0)
        s.camera("Shed", "rtsp://admin:shedpass@127.0.0.1:%d/h264" % free_port(), 0)
        runner = Runner(build, s.env, 16)
        started, _ = runner.wait_for("running", 30)
        check(started is not None, "the runner started four network camera groups")
        time.sleep(4)
        server.kill()
        server.wait()
        when, offline = runner.wait_for("Gate", 10)
        check(offline is not None and ("offline" in offline or "<2020>" in offline),
              "a line reports the camera offline: %s" % offline)
        time.sleep(1.0)
        server, _ = start_server(["/usr/bin/python3", os.path.join(HERE, "rtsp_server.py"), str(port)])
        servers.append(server)
        back = None
        end = time.monotonic() + 10
        while time.monotonic() < end and back is None:
            back = next((l for _, l in runner.lines if "Gate" in l and ("back" in l or "<2021>" in l)), None)
            time.sleep(0.1)
        check(back is not None, "a line reports the camera back: %s" % back)
        stopped, _ = runner.wait_for("stopped", 30)
        runner.finish()
        check(stopped is not None and runner.proc.returncode == 0, "the runner stopped every group and ended")
        lines = [l for _, l in runner.lines]
        gate = [l for l in lines if "Gate" in l]
        check(len(gate) == 2, "exactly one offline and one back line for the camera: %s" % gate)
        vault = [l for l in lines if "Vault" in l]
        check(len(vault) == 1 and "password" in vault[0], "wrong credentials: one line: %s" % vault)
        shed = [l for l in lines if "Shed" in l]
        check(len(shed) == 1 and "cannot be reached" in shed[0], "closed port: one line: %s" % shed)
        texts = lines + [l for _, l in runner.err]
        check(no_secrets(texts, "wrongpass") and no_secrets(texts, "shedpass"), "no line carries a password")
        porch = [l for l in lines if "Porch" in l]
        check(porch == [], "the MJPEG camera ran without a line: %s" % porch)
        files = s.recordings("Porch")
        check(len(files) == 1, "one recording of the RTSP MJPEG camera: %s" % files)
        if files:
            size, _ = probe(files[0], "stream=width,height,nb_read_frames")
            check(size.get("width") == "640" and size.get("height") == "480" and
                  int(size.get("nb_read_frames", "0")) > 200,
                  "the MJPEG camera is recorded at 640x480 for the whole run: %s" % size)
        files = s.recordings("Gate")
        check(len(files) == 1, "the camera's recording stays one file across the gap: %s" % files)
        if files:
            size, _ = probe(files[0], "stream=width,height")
            check(size.get("width") == "320" and size.get("height") == "240", "recorded at 320x240: %s" % size)
            frames, errors = probe(files[0], "stream=nb_read_frames")
            duration, _ = probe(files[0], "format=duration")
            check(int(frames.get("nb_read_frames", "0")) > 150 and errors.strip() == "",
                  "the file decodes across the gap: %s frames, %s s" % (frames.get("nb_read_frames"),
                                                                       duration.get("duration")))
    finally:
        for p in servers:
            if p and p.poll() is None:
                p.kill()
        s.close()
    return 0


def main():
    build, which = sys.argv[1], sys.argv[2]
    rc = test_http(build) if which == "http" else test_rtsp(build)
    if rc == 77:
        return 77
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
