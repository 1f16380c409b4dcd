"""The monitor as a real root process on the simulated disks, with Metrics.plist switching on both
outputs: promtool checks the textfile and the endpoint's answer, the endpoint copes with silent,
slow and wrong clients while the agent goes on answering its control interface, and a real
Prometheus server scrapes the endpoint, loads the shipped alert rules and answers a query for the
failing disk."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from rig.testcase import WorldTestCase
from rig.util import SOURCE, free_port, wait_for

METRICS_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>TextfileEnabled</key><true/>
  <key>HTTPEnabled</key><true/>
  <key>HTTPPort</key><integer>{port}</integer>
</dict></plist>
"""

PROMETHEUS_CONFIG = """global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - {rules}
scrape_configs:
  - job_name: corvane
    static_configs:
      - targets: ['127.0.0.1:{port}']
"""


def http(url, method="GET", timeout=10):
    request = urllib.request.Request(url, method=method)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def promtool_check(text):
    result = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True, timeout=60)
    return result.returncode, (result.stdout + result.stderr).strip()


@unittest.skipUnless(os.getuid() == 0, "the monitor reads Metrics.plist only as root")
class PrometheusScrapeTest(WorldTestCase):
    def setUp(self):
        self.rig = self.make_world("metrics")
        self.rig.start_session_bus()
        self.port = free_port()
        settings = self.rig.path("var/lib/corvane/Metrics.plist")
        with open(settings, "w") as f:
            f.write(METRICS_SETTINGS.format(port=self.port))
        os.chmod(settings, 0o644)
        os.makedirs(self.rig.path("var/lib/prometheus/node-exporter"), mode=0o755)
        self.rig.write_restart_marker()
        # As the service runs it: root, no desktop.
        self.rig.start_agent("--simulate-disks", os.path.join(SOURCE, "resources/simulation"), who="root")
        self.url = "http://127.0.0.1:%d/metrics" % self.port

    def failing_sdb(self, text):
        return any(line.startswith('corvane_disk_smart_status{disk="sdb",') and 'status="failing"' in line
                   and line.endswith(" 1") for line in text.splitlines())

    def test_outputs_pass_promtool_and_prometheus_scrapes_the_failing_disk(self):
        textfile = self.rig.path("var/lib/prometheus/node-exporter/corvane.prom")
        # The disks' first SMART readings come a few seconds after they appear.
        wait_for(lambda: self.failing_sdb(self.rig.read("var/lib/prometheus/node-exporter/corvane.prom")), 60,
                 "the failing sdb in the textfile")
        self.assertEqual(os.stat(textfile).st_mode & 0o777, 0o644)
        status, body = http(self.url)
        self.assertEqual(status, 200)
        self.assertTrue(self.failing_sdb(body), body)
        for name, text in (("textfile", self.rig.read("var/lib/prometheus/node-exporter/corvane.prom")), ("endpoint", body)):
            code, output = promtool_check(text)
            self.assertEqual((code, output), (0, ""), name)
            self.assertIn('corvane_disk_nvme_percentage_used_ratio{disk="nvme0n1"', text)
            self.assertRegex(text, r'corvane_disk_media_life_left_ratio\{disk="nvme0n1",[^}]*\} 0\n')

        prometheus_port = free_port()
        data = tempfile.mkdtemp(prefix="corvane-prometheus.")
        self.addCleanup(shutil.rmtree, data, True)
        config = os.path.join(data, "prometheus.yml")
        with open(config, "w") as f:
            f.write(PROMETHEUS_CONFIG.format(rules=os.path.join(SOURCE, "packaging/prometheus/corvane.rules.yml"),
                                             port=self.port))
        self.rig.spawn("prometheus", ["prometheus", "--config.file=" + config,
                                      "--storage.tsdb.path=" + os.path.join(data, "tsdb"),
                                      "--web.listen-address=127.0.0.1:%d" % prometheus_port])
        api = "http://127.0.0.1:%d/api/v1/" % prometheus_port

        def query(expression):
            try:
                status, body = http(api + "query?" + urllib.parse.urlencode({"query": expression}))
            except OSError:
                return []
            return json.loads(body)["data"]["result"] if status == 200 else []

        result = wait_for(lambda: query('corvane_disk_smart_status{disk="sdb",status="failing"}'), 60,
                          "Prometheus to scrape the failing sdb\n" + self.rig.output_of("prometheus")[-3000:])
        self.assertEqual(len(result), 1)
        self.assertEqual(result[0]["value"][1], "1")
        self.assertEqual(result[0]["metric"]["serial"], "ZFL0T8QX")
        self.assertEqual(result[0]["metric"]["job"], "corvane")

        # The shipped rules, loaded by the server, fire for the failing and the worn disk only.
        seen = []

        def firing():
            try:
                status, body = http(api + "alerts")
            except OSError:
                return None
            alerts = json.loads(body)["data"]["alerts"] if status == 200 else []
            seen[:] = sorted((a["labels"]["alertname"], a["labels"].get("disk", "")) for a in alerts)
            return list(seen) if len(seen) >= 3 else None
        try:
            wait_for(firing, 30, "the alerts")
        except AssertionError:
            pass
        self.assertEqual(seen, [("CorvaneDiskFailing", "sdb"), ("CorvaneDiskLifeLow", "nvme0n1"),
                                ("CorvaneRAIDStatusError", "")])

    def test_wrong_silent_and_slow_clients_leave_the_agent_working(self):
        self.assertEqual(http(self.url.replace("/metrics", "/"))[0], 404)
        self.assertEqual(http(self.url.replace("/metrics", "/metrics/x"))[0], 404)
        self.assertEqual(http(self.url, method="POST")[0], 405)
        self.assertEqual(http(self.url, method="DELETE")[0], 405)

        # One client connects and says nothing; another sends half a request and stalls.
        silent = socket.create_connection(("127.0.0.1", self.port))
        slow = socket.create_connection(("127.0.0.1", self.port))
        self.addCleanup(silent.close)
        self.addCleanup(slow.close)
        slow.sendall(b"GET /metr")
        # Meanwhile the agent answers its control interface and other scrapes at once.
        started = time.monotonic()
        self.rig.ctl("status", timeout=10)
        self.assertEqual(http(self.url, timeout=5)[0], 200)
        self.assertLess(time.monotonic() - started, 5)
        # The slow client finishes and is served.
        slow.sendall(b"ics HTTP/1.1\r\nHost: x\r\n\r\n")
        slow.settimeout(10)
        self.assertTrue(slow.recv(4096).startswith(b"HTTP/1.1 200"))
        self.assertIsNone(self.rig.agent.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
