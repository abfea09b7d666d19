#!/usr/bin/env python3
"""Checks the mock BMC itself: TLS for both names, Basic authentication, the journal, the knobs, and the
task, transfer, media and boot emulations that the product's tests build on."""

import base64
import hashlib
import http.client
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
AUTH = "Basic " + base64.b64encode(b"admin:mock-password").decode()


class Mock:
    def __init__(self, scenario):
        self.dir = tempfile.mkdtemp(prefix="mock_bmc_selftest_")
        with open(os.path.join(self.dir, "scenario.json"), "w") as f:
            json.dump(scenario, f)
        self.log = open(os.path.join(self.dir, "mock.log"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "mock_bmc.py"), "--scenario", os.path.join(self.dir, "scenario.json"),
             "--state-dir", os.path.join(self.dir, "state")],
            stdout=subprocess.DEVNULL, stderr=self.log)
        ready = os.path.join(self.dir, "state", "ready.json")
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("mock did not start: " + open(os.path.join(self.dir, "mock.log")).read())
            time.sleep(0.05)
        with open(ready) as f:
            self.ready = json.load(f)
        self.context = ssl.create_default_context(cafile=self.ready["ca"])

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def request(self, method, path, body=None, headers=None, host="127.0.0.1", auth=AUTH):
        conn = http.client.HTTPSConnection(host, self.ready["port"], context=self.context, timeout=20)
        all_headers = {"Accept": "application/json"}
        if auth:
            all_headers["Authorization"] = auth
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            all_headers["Content-Type"] = "application/json"
        all_headers.update(headers or {})
        conn.request(method, path, body=body, headers=all_headers)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        try:
            value = json.loads(data) if data else None
        except ValueError:
            value = data
        return resp.status, value, dict(resp.getheaders())

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def control(self, method, path, value=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.ready["control_port"], timeout=10)
        conn.request(method, path, body=json.dumps(value) if value is not None else None)
        resp = conn.getresponse()
        data = json.loads(resp.read())
        conn.close()
        return resp.status, data

    def journal(self, kind="request"):
        return [r for r in self.control("GET", "/journal")[1] if r["kind"] == kind]


def multipart(fields, boundary="----mockboundary"):
    out = b""
    for name, filename, ctype, data in fields:
        disp = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
        out += f"--{boundary}\r\nContent-Disposition: {disp}\r\nContent-Type: {ctype}\r\n\r\n".encode() + data + b"\r\n"
    return out + f"--{boundary}--\r\n".encode(), f"multipart/form-data; boundary={boundary}"


def poll_task(mock, handle, limit=50):
    for _ in range(limit):
        status, task, _ = mock.get(handle)
        assert status == 200, (status, task)
        if task["TaskState"] in ("Completed", "Exception", "Killed", "Cancelled"):
            return task
        time.sleep(0.05)
    raise AssertionError("task never ended")


class Basics(unittest.TestCase):
    def setUp(self):
        self.mock = Mock({"faults": [{"path": "/redfish/v1/Managers", "times": 1, "status": 503,
                                      "headers": {"Retry-After": "1"}}]})

    def tearDown(self):
        self.mock.close()

    def test_tls_names_auth_and_journal(self):
        for host in ("127.0.0.1", "localhost"):
            self.assertEqual(self.mock.get("/redfish/v1/", host=host)[0], 200)
        self.assertEqual(self.mock.get("/redfish/v1/", auth=None)[0], 200)
        status, _, headers = self.mock.get("/redfish/v1/Chassis", auth=None)
        self.assertEqual((status, headers.get("WWW-Authenticate")), (401, 'Basic realm="Mock BMC"'))
        wrong = "Basic " + base64.b64encode(b"admin:nope").decode()
        self.assertEqual(self.mock.get("/redfish/v1/Chassis", auth=wrong)[0], 401)
        self.mock.request("PATCH", "/redfish/v1/Systems/Card1-SoC/Settings", body={"Boot": {"BootNext": ""}})
        last = self.mock.journal()[-1]
        self.assertEqual((last["method"], last["path"], last["status"]), ("PATCH", "/redfish/v1/Systems/Card1-SoC/Settings", 204))
        self.assertEqual(json.loads(last["body"]), {"Boot": {"BootNext": ""}})
        self.assertEqual(last["headers"]["Authorization"], AUTH)

    def test_tls_choice_per_connection(self):
        self.mock.control("POST", "/scenario", {"tls": "other_name"})
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.mock.get("/redfish/v1/")
        context = ssl.create_default_context(cafile=self.mock.ready["ca"])
        context.check_hostname = False
        with socket.create_connection(("127.0.0.1", self.mock.ready["port"]), timeout=10) as raw:
            with context.wrap_socket(raw) as tls:
                names = [v for k, v in tls.getpeercert()["subjectAltName"] if k == "DNS"]
        self.assertEqual(names, ["bmc.other.example"])
        self.mock.control("POST", "/scenario", {"tls": "plain"})
        conn = http.client.HTTPConnection("127.0.0.1", self.mock.ready["port"], timeout=10)
        conn.request("GET", "/redfish/v1/", headers={"Authorization": AUTH})
        self.assertEqual(conn.getresponse().status, 200)
        conn.close()

    def test_large_body_with_and_without_length(self):
        for chunked in (False, True):
            self.mock.control("POST", "/scenario", {"faults": [
                {"path": "/redfish/v1/Systems", "status": 200, "large_body": 3 << 20, "chunked": chunked}]})
            status, body, headers = self.mock.get("/redfish/v1/Systems")
            self.assertEqual((status, body), (200, b"x" * (3 << 20)))
            self.assertEqual("Content-Length" in headers, not chunked)

    def test_fault_once_then_normal_and_knobs_changed_mid_run(self):
        status, _, headers = self.mock.get("/redfish/v1/Managers")
        self.assertEqual((status, headers.get("Retry-After")), (503, "1"))
        status, body, _ = self.mock.get("/redfish/v1/Managers")
        self.assertEqual(body["Members"][0]["@odata.id"], "/redfish/v1/Managers/BMC")
        self.mock.control("POST", "/scenario", {"faults": [
            {"method": "GET", "path_regex": "/Systems$", "status": 200, "text": "<html>not json</html>"},
            {"path": "/redfish/v1/Chassis", "redirect": "https://localhost:{port}{path}/", "times": 1}]})
        status, body, _ = self.mock.get("/redfish/v1/Systems")
        self.assertEqual((status, body), (200, b"<html>not json</html>"))
        status, _, headers = self.mock.get("/redfish/v1/Chassis")
        self.assertEqual(status, 307)
        self.assertEqual(headers["Location"], f"https://localhost:{self.mock.ready['port']}/redfish/v1/Chassis/")
        self.assertEqual(self.mock.get("/redfish/v1/Chassis/", host="localhost", auth=None)[0], 401)
        self.mock.control("POST", "/scenario", {"open_hosts": ["localhost"]})
        self.assertEqual(self.mock.get("/redfish/v1/Chassis/", host="localhost", auth=None)[0], 200)

    def test_remote_image_needs_no_credentials(self):
        self.mock.control("POST", "/scenario", {"remote_images": {"/images/os.iso": {"length": 100000},
                                                                  "/images/old.iso": {"status": 404}}})
        status, _, headers = self.mock.request("HEAD", "/images/os.iso", auth=None)
        self.assertEqual((status, headers["Content-Length"]), (200, "100000"))
        self.assertEqual(self.mock.get("/images/os.iso", auth=None)[1], bytes(100000))
        self.assertEqual(self.mock.request("HEAD", "/images/old.iso", auth=None)[0], 404)
        self.assertEqual(self.mock.request("POST", "/images/os.iso", auth=None)[0], 405)

    def test_echo_quotes_the_refused_request_back(self):
        self.mock.control("POST", "/scenario", {"echo_request": True})
        status, body, _ = self.mock.request("PATCH", "/redfish/v1/Systems/Card1-SoC/Settings", body={"Nope": 1})
        self.assertEqual(status, 400)
        infos = body["error"]["@Message.ExtendedInfo"]
        self.assertIn("Authorization: " + AUTH, infos[0]["Message"])
        self.assertIn("credentials: admin:mock-password", infos[0]["Message"])
        self.assertIn("Nope", infos[0]["Message"])
        self.assertEqual(infos[1]["MessageId"], "Base.1.0.PropertyMissing")
        self.assertEqual(self.mock.get("/redfish/v1/Chassis")[0], 200)

    def test_quote_image_names_the_address_decoded(self):
        self.mock.control("POST", "/scenario", {"faults": [
            {"method": "POST", "path_regex": "InsertMedia", "status": 400, "quote_image": True}]})
        status, body, _ = self.mock.request(
            "POST", "/redfish/v1/Managers/BMC/VirtualMedia/IMAGE/Actions/VirtualMedia.InsertMedia",
            body={"Image": "https://op:P%40ss@host/os.iso"})
        self.assertEqual(status, 400)
        info = body["error"]["@Message.ExtendedInfo"][0]
        self.assertEqual(info["MessageId"], "Base.1.0.ResourceAtUriUnauthorized")
        self.assertIn("'https://op:P@ss@host/os.iso'", info["Message"])

    def test_quote_image_names_the_address_reencoded_or_form_decoded(self):
        for how, named in (("reencoded", "'https://op:P%40ss%2Bw0rd%2Fx@host/os.iso'"),
                           ("form_decoded", "'https://op:P@ss w0rd/x@host/os.iso'")):
            self.mock.control("POST", "/scenario", {"faults": [
                {"method": "POST", "path_regex": "InsertMedia", "status": 400, "quote_image": how}]})
            status, body, _ = self.mock.request(
                "POST", "/redfish/v1/Managers/BMC/VirtualMedia/IMAGE/Actions/VirtualMedia.InsertMedia",
                body={"Image": "https://op:P@ss+w0rd%2fx@host/os.iso"})
            self.assertEqual(status, 400)
            self.assertIn(named, body["error"]["@Message.ExtendedInfo"][0]["Message"], how)

    def test_echo_writes_credentials_outside_ascii_as_asked(self):
        password = "h\u20acllo"
        auth = "Basic " + base64.b64encode(("admin:" + password).encode()).decode()
        self.mock.control("POST", "/scenario", {"password": password, "echo_request": "lone_surrogates"})
        status, body, _ = self.mock.request("PATCH", "/redfish/v1/Systems/Card1-SoC/Settings", body={}, auth=auth)
        self.assertEqual(status, 400)
        self.assertIn("credentials: admin:h\udce2\udc82\udcacllo", body["error"]["message"])
        self.mock.control("POST", "/scenario", {"echo_request": "single_byte"})
        status, raw, _ = self.mock.request("PATCH", "/redfish/v1/Systems/Card1-SoC/Settings", body={}, auth=auth)
        self.assertEqual(status, 400)
        self.assertIsInstance(raw, bytes, "the answer is not UTF-8")
        self.assertIn(b"credentials: admin:h\x80llo;", raw)
        self.assertNotIn(b"single-byte credentials", raw)

    def test_raw_bytes_replace_their_tokens_in_answers(self):
        self.mock.control("POST", "/scenario", {"raw_bytes": {"Contoso BMC": "Contr\u00f4le BMC"}})
        status, body, _ = self.mock.get("/redfish/v1/Managers/BMC")
        self.assertEqual(status, 200)
        self.assertIn(b'"Description": "Contr\xf4le BMC"', body)

    def test_card_identity_and_inventory(self):
        manager = self.mock.get("/redfish/v1/Managers/BMC")[1]
        self.assertEqual(manager["FirmwareVersion"], "VT4-26.04-3")
        system = self.mock.get("/redfish/v1/Systems/Card1-SoC")[1]
        self.assertEqual(system["Oem"]["Zorvex"]["Mode"], "DpuMode")
        self.assertEqual(self.mock.get("/redfish/v1/Systems")[1]["Members"][0]["@odata.id"], "/redfish/v1/Systems/Card1-SoC")
        ids = [m["@odata.id"].rsplit("/", 1)[1] for m in self.mock.get("/redfish/v1/UpdateService/FirmwareInventory")[1]["Members"]]
        self.assertIn("Ventaro_OS_Image_ARM", ids)
        self.assertIn("Ventaro_FW_BMC_pending", ids)
        update = self.mock.get("/redfish/v1/UpdateService")[1]
        self.assertEqual(update["MultipartHttpPushUri"], "/redfish/v1/UpdateService/update-multipart")


@unittest.skipUnless(shutil.which("redfishtool"), "redfishtool is not installed")
class ForeignClient(unittest.TestCase):
    """A Redfish client that no one here wrote walks the mock as it would walk a BMC."""

    def test_redfishtool_reads_the_card_and_is_refused_without_the_password(self):
        mock = Mock({})
        self.addCleanup(mock.close)
        env = dict(os.environ, REQUESTS_CA_BUNDLE=mock.ready["ca"])

        def tool(*args, password="mock-password"):
            cmd = ["redfishtool", "-r", f"127.0.0.1:{mock.ready['port']}", "-u", "admin", "-p", password, "-S", "Always", *args]
            return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60)

        manager = tool("Managers", "-F", "get")
        self.assertEqual(manager.returncode, 0, manager.stderr)
        self.assertEqual(json.loads(manager.stdout)["FirmwareVersion"], "VT4-26.04-3")
        mode = tool("Systems", "-F", "-P", "Oem", "get")
        self.assertEqual(json.loads(mode.stdout)["Oem"]["Zorvex"]["Mode"], "DpuMode")
        reset = tool("raw", "POST", "/redfish/v1/Chassis/Card1/Actions/Oem/ZorvexChassis.Reset", "-d", '{"ResetType": "ArmReset"}')
        self.assertEqual(reset.returncode, 0, reset.stderr)
        self.assertTrue(mock.control("GET", "/state")[1]["reset"])
        refused = tool("Managers", "list", password="wrong")
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("401", refused.stderr + refused.stdout)


class Push(unittest.TestCase):
    def run_push(self, scenario, inventory_reads=1):
        mock = Mock(scenario)
        self.addCleanup(mock.close)
        package = os.urandom(300000)
        body, ctype = multipart([("UpdateParameters", None, "application/octet-stream", b'{"ForceUpdate": true}'),
                                 ("UpdateFile", "bundle.pldm", "application/octet-stream", package)])
        status, answer, headers = mock.request("POST", "/redfish/v1/UpdateService/update-multipart",
                                               body=body, headers={"Content-Type": ctype})
        self.assertEqual(status, 202)
        self.assertEqual(headers["Location"], answer["@odata.id"] + "/Monitor")
        record = mock.journal()[-1]
        self.assertEqual([p["name"] for p in record["parts"]], ["UpdateParameters", "UpdateFile"])
        self.assertEqual(record["parts"][0]["text"], '{"ForceUpdate": true}')
        self.assertEqual(record["parts"][1]["filename"], "bundle.pldm")
        self.assertEqual(record["parts"][1]["sha256"], hashlib.sha256(package).hexdigest())
        self.assertEqual(record["body_sha256"], hashlib.sha256(body).hexdigest())
        first = mock.get(answer["@odata.id"])[1]
        task = poll_task(mock, answer["@odata.id"])
        inventory = None
        for _ in range(inventory_reads):
            inventory = mock.get("/redfish/v1/UpdateService/FirmwareInventory")[1]
        ids = [m["@odata.id"].rsplit("/", 1)[1] for m in inventory["Members"]]
        return mock, first, task, ids

    def test_staged_bundle_is_visible_when_the_task_first_reads_completed(self):
        mock, first, task, ids = self.run_push({"pldm": {"staged": {"Ventaro_FW_BMC_pending": "VT4-26.07-1"}}})
        self.assertEqual(first["TaskState"], "Running")
        self.assertEqual((task["TaskState"], task["TaskStatus"], task["PercentComplete"]), ("Completed", "OK", 100))
        self.assertIn("Ventaro_FW_BMC", task["Messages"][0]["Message"])
        self.assertIn("image 'VT4-26.07-1'", task["Messages"][0]["Message"])
        self.assertIn("Pending_Bundle", ids)
        self.assertEqual(mock.get("/redfish/v1/UpdateService/FirmwareInventory/Ventaro_FW_BMC_pending")[1]["Version"], "VT4-26.07-1")

    def test_inventory_lags_behind_completed(self):
        _, _, _, ids = self.run_push({"pldm": {"staged": {"Ventaro_FW_BMC_pending": "1"}, "inventory_lag_gets": 2}})
        self.assertNotIn("Pending_Bundle", ids)
        _, _, _, ids = self.run_push({"pldm": {"staged": {"Ventaro_FW_BMC_pending": "1"}, "inventory_lag_gets": 2}}, 3)
        self.assertIn("Pending_Bundle", ids)

    def test_handle_templates(self):
        mock = Mock({"push": {"handle": "location", "location": "https://localhost:{port}{path}/Monitor/"}})
        self.addCleanup(mock.close)
        body, ctype = multipart([("UpdateFile", "b.pldm", "application/octet-stream", b"x")])
        status, answer, headers = mock.request("POST", "/redfish/v1/UpdateService/update-multipart",
                                               body=body, headers={"Content-Type": ctype})
        self.assertEqual((status, answer), (202, {"Accepted": True}))
        self.assertEqual(headers["Location"], f"https://localhost:{mock.ready['port']}/redfish/v1/TaskService/Tasks/1/Monitor/")

    def test_identical_and_scripted_failures(self):
        _, _, task, ids = self.run_push({"pldm": {"identical": ["Ventaro_FW_NIC"]}})
        self.assertNotIn("Pending_Bundle", ids)
        self.assertIn("image is identical", task["Messages"][0]["MessageArgs"])
        failed = {"TaskState": "Exception", "TaskStatus": "Critical",
                  "Messages": [{"MessageId": "Update.1.0.VeficicationFailed", "Message": "bad"}]}
        _, _, task, _ = self.run_push({"task": {"steps": [], "final": failed}})
        self.assertEqual(task["Messages"][0]["MessageId"], "Update.1.0.VeficicationFailed")


class Transfer(unittest.TestCase):
    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="mock_bmc_files_")
        self.data = os.urandom(1 << 20)
        with open(os.path.join(self.files, "os.iso"), "wb") as f:
            f.write(self.data)
        handler = lambda *a, **kw: http.server.SimpleHTTPRequestHandler(*a, directory=self.files, **kw)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.mock = Mock({"simple_update": {"version": "os-1.0"}})

    def tearDown(self):
        self.mock.close()
        self.httpd.shutdown()
        shutil.rmtree(self.files)

    def simple_update(self, name, target):
        uri = f"127.0.0.1:{self.httpd.server_address[1]}/{name}"
        status, answer, _ = self.mock.request("POST", "/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate",
                                              body={"TransferProtocol": "HTTP", "ImageURI": uri,
                                                    "Targets": [f"redfish/v1/UpdateService/FirmwareInventory/{target}"]})
        self.assertEqual(status, 202)
        return poll_task(self.mock, answer["@odata.id"])

    def test_pull_fills_the_store_that_insert_media_then_accepts(self):
        slot = "/redfish/v1/Managers/BMC/VirtualMedia/IMAGE"
        insert = slot + "/Actions/VirtualMedia.InsertMedia"
        media = {"Image": "file:///media/vt_arm_os/image/image.iso", "TransferMethod": "Stream"}
        status, body, _ = self.mock.request("POST", insert, body=media)
        self.assertEqual(status, 400)
        self.assertIn("Base.1.18.1.InternalError", json.dumps(body))
        task = self.simple_update("os.iso", "Ventaro_OS_Image_ARM")
        self.assertEqual((task["TaskState"], task["PercentComplete"]), ("Completed", 100))
        fetch = self.mock.journal("fetch")[-1]
        self.assertEqual((fetch["head_status"], fetch["status"], fetch["sha256"]),
                         (200, 200, hashlib.sha256(self.data).hexdigest()))
        self.assertEqual(self.mock.get("/redfish/v1/UpdateService/FirmwareInventory/Ventaro_OS_Image_ARM")[1]["Version"], "os-1.0")
        self.assertEqual(self.mock.request("POST", insert, body=media)[0], 204)
        view = self.mock.get(slot)[1]
        self.assertEqual((view["Inserted"], view["ConnectedVia"], view["Image"]), (True, "URI", media["Image"]))
        self.assertEqual(self.mock.request("POST", slot + "/Actions/VirtualMedia.EjectMedia", body={})[0], 204)
        self.assertFalse(self.mock.get(slot)[1]["Inserted"])

    def test_one_pull_at_a_time(self):
        self.mock.control("POST", "/scenario", {"simple_update": {"rate": 1 << 20}})
        action = "/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate"
        uri = f"127.0.0.1:{self.httpd.server_address[1]}/os.iso"
        body = {"TransferProtocol": "HTTP", "ImageURI": uri, "Targets": ["redfish/v1/UpdateService/FirmwareInventory/Ventaro_OS_Image_ARM"]}
        status, answer, _ = self.mock.request("POST", action, body=body)
        self.assertEqual(status, 202)
        self.assertEqual(self.mock.request("POST", action, body=body)[0], 400)
        self.assertEqual(poll_task(self.mock, answer["@odata.id"])["TaskState"], "Completed")

    def test_failed_pull_ends_in_exception(self):
        task = self.simple_update("missing.iso", "Ventaro_OS_Config_ARM")
        self.assertEqual(task["TaskState"], "Exception")
        self.assertEqual(task["Messages"][0]["MessageId"], "Update.1.0.TransferFailed")


class Boot(unittest.TestCase):
    def test_override_reset_timeline_and_post_codes(self):
        mock = Mock({"boot": {"timeline": [{"LastState": "OSRunning", "polls": 2},
                                           {"LastState": "OSBootStarted", "boot": 1},
                                           {"LastState": "OSRunning", "boot": 1}]},
                     "bmc_firmware_version_after_install": "VT4-26.07-1"})
        self.addCleanup(mock.close)
        system = "/redfish/v1/Systems/Card1-SoC"
        boot = {"Boot": {"BootSourceOverrideEnabled": "Once", "BootSourceOverrideMode": "UEFI",
                         "BootSourceOverrideTarget": "Usb"}}
        self.assertEqual(mock.request("PATCH", system + "/Settings", body=boot)[0], 204)
        self.assertEqual(mock.get(system)[1]["Boot"]["BootSourceOverrideEnabled"], "Once")
        reset = "/redfish/v1/Chassis/Card1/Actions/Oem/ZorvexChassis.Reset"
        self.assertEqual(mock.request("POST", reset, body={"ResetType": "On"})[0], 400)
        self.assertEqual(mock.request("POST", reset, body={"ResetType": "ArmReset"})[0], 204)
        seen = []
        for _ in range(5):
            view = mock.get(system)[1]
            codes = [e["Id"] for e in mock.get(system + "/LogServices/PostCodes/Entries")[1]["Members"]]
            seen.append((view["BootProgress"]["LastState"], view["Boot"]["BootSourceOverrideEnabled"], codes[-1]))
        self.assertEqual(seen, [("OSRunning", "Once", "B1-4"), ("OSRunning", "Once", "B1-5"),
                                ("OSBootStarted", "Disabled", "B2-0"), ("OSRunning", "Disabled", "B2-1"),
                                ("OSRunning", "Disabled", "B2-2")])
        self.assertEqual(mock.get("/redfish/v1/Managers/BMC")[1]["FirmwareVersion"], "VT4-26.07-1")


if __name__ == "__main__":
    unittest.main()
