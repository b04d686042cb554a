"""Idle cost: CPU time of qhb (supervisor and working process),
tarvomelora and rilo (on qhb's local broker, its scenes from the platform
stand-in) over a quiet minute with 200 devices online, and their memory
(resident, and proportional so that pages shared between qhb's two processes
count once). The local broker child is not counted. Baseline, in the same
run: a bare MQTT client of the local broker, idle over the same minute with
the same keep-alive, to show the floor of a connected process.

With ZARNI_BINARY_DIR at a board's build and ZARNI_EMULATOR set as its
tests set it, the programs run under qemu-user, and each figure also splits
the emulated program's own resident memory from the emulator's.

    /usr/bin/python3 bench/e2e/bench_e2e_idle.py [--devices N] [--seconds S]
"""

import argparse
import os
import subprocess
import time

from e2e_bench import Bench, cpu_seconds, memory_kb, report
from tools.harness.rilo_process import Rilo

# A C client that only keeps a connection alive.
BARE_CLIENT = ["mosquitto_sub", "-h", "127.0.0.1", "-t", "$zarni/idle/none", "-k", "30"]


def processes(box, rilo):
    supervisor = box.qhb.process.pid
    return {"qhb supervisor": supervisor, "qhb working": box.qhb.working_pid(),
            "tarvomelora": box.adapter.process.pid, "rilo": rilo.process.pid}


def start_rilo(bench):
    platform = bench.platform
    rilo = Rilo(os.path.join(bench.dir, "rilo"), bench.box.qhb.ptp_port, platform.api_base, platform.ca_file)
    rilo.start()
    return rilo


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--devices", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    with Bench("idle", args.devices) as bench:
        bench.wait_all_online()
        bare = subprocess.Popen(BARE_CLIENT + ["-p", str(bench.box.qhb.ptp_port)], stdout=subprocess.DEVNULL)
        rilo = start_rilo(bench)
        # Let the joining and the first reports settle.
        time.sleep(10)
        pids = processes(bench.box, rilo)
        pids["baseline mosquitto_sub"] = bare.pid
        before = {name: cpu_seconds(pid) for name, pid in pids.items()}
        start = time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - start
        figures = {}
        for name, pid in pids.items():
            used = cpu_seconds(pid) - before[name]
            figures[name] = {"cpu_s": round(used, 3), "cpu_percent_of_core": round(100 * used / elapsed, 3),
                             **memory_kb(pid)}
        bare.terminate()
        bare.wait(5)
        rilo.stop()
    together = sum(figures[n]["cpu_percent_of_core"] for n in ("qhb supervisor", "qhb working", "tarvomelora"))
    report("e2e_idle", {"devices": args.devices, "seconds": round(elapsed, 1), "processes": figures,
                        "qhb_and_tarvomelora_cpu_percent": round(together, 3),
                        "qhb_pss_kb": figures["qhb supervisor"]["pss_kb"] + figures["qhb working"]["pss_kb"]}, bench)


if __name__ == "__main__":
    main()
