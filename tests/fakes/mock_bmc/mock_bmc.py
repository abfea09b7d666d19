#!/usr/bin/env python3
"""A mock card BMC for the tests: a Redfish service over HTTPS on loopback.

It serves the public DMTF mockup data, made to look like a VT4 card's BMC, and emulates what that data
lacks: the multipart push, tasks that change as they are polled, the SimpleUpdate pull from the host's
file server, the VirtualMedia IMAGE/CONFIG slots, the boot override, the OEM Arm reset with its boot
timeline and the POST-code log. Every request is written to a JSON-lines journal before it is answered,
and a scenario file sets the knobs (see README.md). Standard library only; shares no code with the
program under test.

    mock_bmc.py --scenario FILE --state-dir DIR [--bind ADDR] [--port N] [--tls-dir DIR]

Once both listeners are up, DIR/ready.json names the HTTPS port, the plain-HTTP control port and the CA.
"""

import argparse
import base64
import copy
import hashlib
import http.client
import http.server
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

ROOT = "/redfish/v1"
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "..", "shared", "testdata", "redfish"))

OS_TARGET_RE = re.compile(r"^(Ven|ven)[Tt]aro_OS_(Image|Config)_(ARM|CPU)(_\d+)?$")
STORE_URIS = {
    "image": "file:///media/vt_arm_os/image/image.iso",
    "config": "file:///media/vt_arm_os/config/config.iso",
}
FIVE_GB = 5368709120
BLOCK = 1 << 16
# The one name of the certificate that "tls": "other_name" serves: a BMC's certificate made for another host.
OTHER_NAME = "bmc.other.example"

DEFAULT_FIRMWARE_INVENTORY = {
    "Ventaro_OS_Image_ARM": "",
    "Ventaro_OS_Config_ARM": "",
    "Ventaro_FW_ERoT": "00.02.0182.0000",
    "Ventaro_FW_ERoT_pending": "",
    "Ventaro_FW_BMC": "VT4-26.04-3",
    "Ventaro_FW_BMC_pending": "",
    "Ventaro_FW_NIC": "32.43.1014",
    "Ventaro_FW_NIC_pending": "",
    "Ventaro_FW_CPU": "4.10.0-41",
    "Ventaro_FW_CPU_pending": "",
}

DEFAULT_TIMELINE = [
    {"LastState": "OSRunning", "polls": 2},
    {"LastState": "PrimaryProcessorInitializationStarted", "boot": 1},
    {"LastState": "SecondaryProcessorInitializationStarted", "boot": 1},
    {"LastState": "PCIResourceConfigStarted", "boot": 1},
    {"LastState": "SystemHardwareInitializationComplete", "boot": 1},
    {"LastState": "OSBootStarted", "boot": 1},
    {"LastState": "OSRunning", "boot": 1, "polls": 3},
    {"LastState": "SystemHardwareInitializationComplete", "boot": 2},
    {"LastState": "OSBootStarted", "boot": 2},
    {"LastState": "OSRunning", "boot": 2},
]

DEFAULT_TASK = {
    "steps": [{"TaskState": "Running", "PercentComplete": 50}],
    "final": {"TaskState": "Completed", "TaskStatus": "OK", "PercentComplete": 100},
}


def default_scenario():
    return {
        "user": "admin",
        "password": "mock-password",
        "auth": True,
        "data_dir": DEFAULT_DATA,
        "ids": {"manager": "BMC", "system": "Card1-SoC", "chassis": "Card1"},
        "bmc_firmware_version": "VT4-26.04-3",
        "bmc_firmware_version_after_install": None,
        "identity": {"AssetTag": "VTR0000004411", "PartNumber": "VT4-2P200-A1", "SerialNumber": "VT4SN0001234"},
        "mode": {"value": "DpuMode", "where": "oem"},
        "update_service_state": "Enabled",
        "firmware_inventory": dict(DEFAULT_FIRMWARE_INVENTORY),
        "resources": {},
        "faults": [],
        "tasks": [],
        "task": None,
        "push": {"status": 202, "handle": "both"},
        "pldm": {},
        "simple_update": {},
        "stores": {},
        "virtual_media": {},
        "boot": {},
        "post_codes": {},
        "save_uploads": False,
        "echo_request": False,
        "raw_bytes": {},
    }


def message(registries, message_id, args=(), **extra):
    """A Redfish message whose text comes from the registry named by the id's prefix."""
    prefix, _, key = message_id.rpartition(".")
    prefix = prefix.split(".")[0]
    text = registries.get(prefix, {}).get(key, {}).get("Message", message_id)
    # One pass, so an argument that holds "%2" itself (an address percent-encoded) is not filled in again.
    def fill(match):
        index = int(match.group(1))
        return str(args[index - 1]) if 1 <= index <= len(args) else match.group(0)
    text = re.sub(r"%(\d+)", fill, text)
    out = {"MessageId": message_id, "Message": text, "MessageArgs": list(args), "Severity": "OK"}
    resolution = registries.get(prefix, {}).get(key, {}).get("Resolution")
    if resolution:
        out["Resolution"] = resolution
    out.update(extra)
    return out


def error_body(registries, message_id, args=()):
    info = message(registries, message_id, args, Severity="Critical")
    return {"error": {"code": message_id, "message": info["Message"], "@Message.ExtendedInfo": [info]}}


# Stands in an echo for credentials that go out in a single-byte encoding, until the answer is made bytes.
SINGLE_BYTE_PLACEHOLDER = "<single-byte credentials>"


def reencoded_address(url):
    """The address as a normalising BMC writes it back: the user and the password of its user information
    (the authority's text before its last "@") each decoded and percent-encoded again, upper-case hex,
    every character but the unreserved ones."""
    scheme, sep, rest = url.partition("://")
    if not sep:
        return url
    end = min([i for i in (rest.find(c) for c in "/?#") if i >= 0] or [len(rest)])
    user_info, at, host = rest[:end].rpartition("@")
    if not at:
        return url
    parts = [urllib.parse.quote(urllib.parse.unquote(part), safe="") for part in user_info.split(":", 1)]
    return scheme + "://" + ":".join(parts) + "@" + host + rest[end:]


def normalise(path):
    path = urllib.parse.urlsplit(path).path
    while len(path) > 1 and path.endswith("/"):
        path = path[:-1]
    return path


class BodyReader:
    """Reads a request body of a known length, or a chunked one, in pieces."""

    def __init__(self, rfile, length, chunked):
        self.rfile, self.left, self.chunked, self.done = rfile, length, chunked, False

    def read(self, n):
        if self.done:
            return b""
        if not self.chunked:
            data = self.rfile.read(min(n, self.left)) if self.left > 0 else b""
            self.left -= len(data)
            if not data or self.left <= 0:
                self.done = True
            return data
        if self.left <= 0:
            size_line = self.rfile.readline()
            self.left = int(size_line.split(b";")[0].strip() or b"0", 16)
            if self.left == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                self.done = True
                return b""
        data = self.rfile.read(min(n, self.left))
        self.left -= len(data)
        if self.left == 0:
            self.rfile.readline()
        return data


class PartSink:
    def __init__(self, headers, save_path):
        self.headers = headers
        self.length = 0
        self.sha = hashlib.sha256()
        self.head = bytearray()
        self.save_path = save_path
        self.file = open(save_path, "wb") if save_path else None

    def write(self, data):
        self.length += len(data)
        self.sha.update(data)
        if len(self.head) < BLOCK:
            self.head += data[: BLOCK - len(self.head)]
        if self.file:
            self.file.write(data)

    def record(self):
        if self.file:
            self.file.close()
        disposition = self.headers.get("content-disposition", "")
        params = dict(
            (k.strip().lower(), v.strip().strip('"'))
            for k, _, v in (p.partition("=") for p in disposition.split(";")[1:])
        )
        out = {
            "name": params.get("name"),
            "filename": params.get("filename"),
            "content_type": self.headers.get("content-type"),
            "headers": self.headers,
            "length": self.length,
            "sha256": self.sha.hexdigest(),
        }
        if self.length <= BLOCK:
            try:
                out["text"] = bytes(self.head).decode("utf-8")
            except UnicodeDecodeError:
                out["base64"] = base64.b64encode(bytes(self.head)).decode()
        if self.save_path:
            out["saved"] = self.save_path
        return out


def parse_multipart(reader, boundary, raw_sink, part_path):
    """Streams a multipart body: memory stays at a few blocks whatever the size of the parts."""
    delim = b"--" + boundary.encode()
    sep = b"\r\n" + delim
    buf = b""
    parts, sink, state, eof = [], None, "preamble", False

    def fill():
        nonlocal buf, eof
        data = reader.read(1 << 20)
        if not data:
            eof = True
        raw_sink.write(data)
        buf += data

    while True:
        if state == "preamble":
            i = buf.find(delim)
            if i < 0:
                if eof:
                    raise ValueError("no opening boundary")
                buf = buf[-len(delim):]
                fill()
                continue
            buf = buf[i + len(delim):]
            state = "after_delim"
        elif state == "after_delim":
            if len(buf) < 2 and not eof:
                fill()
                continue
            if buf.startswith(b"--"):
                while not eof:
                    fill()
                return parts
            if not buf.startswith(b"\r\n"):
                raise ValueError("boundary not followed by CRLF")
            buf = buf[2:]
            state = "headers"
        elif state == "headers":
            i = buf.find(b"\r\n\r\n")
            if i < 0:
                if eof:
                    raise ValueError("part headers not ended")
                fill()
                continue
            headers = {}
            for line in buf[:i].decode("utf-8", "replace").split("\r\n"):
                if line:
                    k, _, v = line.partition(":")
                    headers[k.strip().lower()] = v.strip()
            buf = buf[i + 4:]
            sink = PartSink(headers, part_path(len(parts)))
            state = "data"
        elif state == "data":
            i = buf.find(sep)
            if i < 0:
                keep = len(sep) - 1
                if len(buf) > keep:
                    sink.write(buf[:-keep])
                    buf = buf[-keep:]
                if eof:
                    raise ValueError("part not ended by a boundary")
                fill()
                continue
            sink.write(buf[:i])
            parts.append(sink.record())
            buf = buf[i + len(sep):]
            state = "after_delim"


class HashSink:
    def __init__(self, save_path):
        self.length = 0
        self.sha = hashlib.sha256()
        self.file = open(save_path, "wb") if save_path else None

    def write(self, data):
        self.length += len(data)
        self.sha.update(data)
        if self.file:
            self.file.write(data)

    def close(self):
        if self.file:
            self.file.close()


class Bmc:
    """The emulated BMC: its resources, tasks, media slots and boot timeline, behind one lock."""

    def __init__(self, scenario_path, state_dir):
        self.scenario_path = scenario_path
        self.state_dir = state_dir
        self.lock = threading.RLock()
        self.stop = threading.Event()
        self.journal_lock = threading.Lock()
        self.journal_path = os.path.join(state_dir, "journal.jsonl")
        self.journal_file = open(self.journal_path, "a", buffering=1, encoding="utf-8")
        self.seq = 0
        self.port = None
        with open(scenario_path, encoding="utf-8") as f:
            self.given = json.load(f)
        self.scenario = default_scenario()
        self.scenario.update(self.given)
        self.load_registries()
        self.build()

    def reset(self):
        """Back to the scenario the mock started with: resources, tasks, slots, stores, timeline, faults."""
        with self.lock:
            self.scenario = default_scenario()
            self.scenario.update(copy.deepcopy(self.given))
            self.build()

    # ---- model -----------------------------------------------------------------------------------

    def load_registries(self):
        self.registries = {}
        self.registry_files = {}
        folder = os.path.join(self.scenario["data_dir"], "registries")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.endswith(".json"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    data = json.load(f)
                self.registries[data.get("RegistryPrefix", name.split(".")[0])] = data.get("Messages", {})
                self.registry_files[name[:-5]] = data

    def example(self, name):
        with open(os.path.join(self.scenario["data_dir"], "examples", name), encoding="utf-8") as f:
            return json.load(f)

    def build(self):
        sc = self.scenario
        self.tree = {}
        mockup = os.path.join(sc["data_dir"], "mockup-smartnic")
        for dirpath, _, files in os.walk(mockup):
            if "index.json" in files:
                rel = os.path.relpath(dirpath, mockup)
                if rel.startswith("$"):
                    continue
                with open(os.path.join(dirpath, "index.json"), encoding="utf-8") as f:
                    self.tree[ROOT if rel == "." else ROOT + "/" + rel] = json.load(f)
        ids = sc["ids"]
        self.mid, self.sid, self.cid = ids["manager"], ids["system"], ids["chassis"]
        self.manager_path = f"{ROOT}/Managers/{self.mid}"
        self.system_path = f"{ROOT}/Systems/{self.sid}"
        self.chassis_path = f"{ROOT}/Chassis/{self.cid}"
        for coll, own in (("Managers", self.manager_path), ("Systems", self.system_path), ("Chassis", self.chassis_path)):
            body = self.tree.setdefault(f"{ROOT}/{coll}", {"@odata.id": f"{ROOT}/{coll}", "Members": []})
            members = [m for m in body.get("Members", []) if m.get("@odata.id") != own]
            body["Members"] = [{"@odata.id": own}] + members
            body["Members@odata.count"] = len(body["Members"])
            self.tree.setdefault(own, {"@odata.id": own, "Id": own.rsplit("/", 1)[1]})

        manager = self.tree[self.manager_path]
        manager["FirmwareVersion"] = sc["bmc_firmware_version"]
        manager["VirtualMedia"] = {"@odata.id": self.manager_path + "/VirtualMedia"}
        vm = self.manager_path + "/VirtualMedia"
        self.tree[vm] = {
            "@odata.id": vm,
            "@odata.type": "#VirtualMediaCollection.VirtualMediaCollection",
            "Name": "Virtual Media Services",
            "Members": [{"@odata.id": f"{vm}/IMAGE"}, {"@odata.id": f"{vm}/CONFIG"}],
            "Members@odata.count": 2,
        }
        for key in list(self.tree):
            if key.startswith(vm + "/"):
                del self.tree[key]

        system = self.tree[self.system_path]
        system.pop("Mode", None)
        system.update(sc["identity"])
        mode = sc["mode"] or {}
        oem_path = self.system_path + "/Oem/Zorvex"
        self.tree[oem_path] = {"@odata.id": oem_path, "Id": "Zorvex"}
        if mode.get("where") == "oem":
            system.setdefault("Oem", {})["Zorvex"] = {"Mode": mode.get("value")}
        elif mode.get("where") == "top":
            system["Mode"] = mode.get("value")
        elif mode.get("where") == "subresource":
            self.tree[oem_path]["Mode"] = mode.get("value")
        system["Boot"] = {
            "BootSourceOverrideEnabled": "Disabled",
            "BootSourceOverrideMode": "UEFI",
            "BootSourceOverrideTarget": "None",
            "UefiTargetBootSourceOverride": "None",
            "BootNext": "",
            "AutomaticRetryConfig": "Disabled",
        }
        system["BootProgress"] = {"LastState": "OSRunning"}
        system["@Redfish.Settings"] = {"SettingsObject": {"@odata.id": self.system_path + "/Settings"}}
        system.setdefault("LogServices", {"@odata.id": self.system_path + "/LogServices"})
        logs = self.tree.setdefault(
            self.system_path + "/LogServices", {"@odata.id": self.system_path + "/LogServices", "Members": []}
        )
        logs["Members"] = [m for m in logs.get("Members", []) if not m["@odata.id"].endswith("/PostCodes")]
        logs["Members"].append({"@odata.id": self.system_path + "/LogServices/PostCodes"})
        logs["Members@odata.count"] = len(logs["Members"])
        self.tree[self.system_path + "/LogServices/PostCodes"] = {
            "@odata.id": self.system_path + "/LogServices/PostCodes",
            "@odata.type": "#LogService.v1_5_0.LogService",
            "Id": "PostCodes",
            "Name": "POST Code Log Service",
            "Entries": {"@odata.id": self.system_path + "/LogServices/PostCodes/Entries"},
        }

        chassis = self.tree[self.chassis_path]
        chassis.setdefault("Actions", {}).setdefault("Oem", {})["#ZorvexChassis.Reset"] = {
            "target": self.chassis_path + "/Actions/Oem/ZorvexChassis.Reset",
            "ResetType@Redfish.AllowableValues": ["ArmReset"],
        }

        us = self.example("UpdateService-v1-example.json")
        us["Status"]["State"] = sc["update_service_state"]
        us["MultipartHttpPushUri"] = ROOT + "/UpdateService/update-multipart"
        us.pop("HttpPushUri", None)
        self.tree[ROOT + "/UpdateService"] = us
        ts = self.example("TaskService-v1-example.json")
        self.tree[ROOT + "/TaskService"] = ts
        root = self.tree[ROOT]
        root["UpdateService"] = {"@odata.id": ROOT + "/UpdateService"}
        root["Tasks"] = {"@odata.id": ROOT + "/TaskService"}
        root["Registries"] = {"@odata.id": ROOT + "/Registries"}
        self.tree[ROOT + "/Registries"] = {
            "@odata.id": ROOT + "/Registries",
            "Members": [{"@odata.id": f"{ROOT}/Registries/{n}"} for n in self.registry_files],
        }
        for n, data in self.registry_files.items():
            self.tree[f"{ROOT}/Registries/{n}"] = data

        self.template_member = self.example("SoftwareInventory-v1-example.json")
        self.set_inventory(sc["firmware_inventory"])

        for path, body in sc["resources"].items():
            if body is None:
                self.tree.pop(normalise(path), None)
            else:
                self.tree[normalise(path)] = body

        self.tasks = {}
        self.task_order = []
        self.next_task = 1
        self.task_specs = list(sc["tasks"])
        self.stores = {k: {"size": v} if isinstance(v, int) else v for k, v in sc["stores"].items()}
        vmk = sc["virtual_media"]
        self.slots = {}
        for slot in ("IMAGE", "CONFIG"):
            start = (vmk.get("initial") or {}).get(slot) or {}
            self.slots[slot] = {
                "Inserted": bool(start.get("Inserted", False)),
                "Image": start.get("Image"),
                "ConnectedVia": start.get("ConnectedVia", "URI" if start.get("Inserted") else "NotConnected"),
            }
        self.reset_at = None
        self.system_polls = 0
        self.post_code_polls = {}
        self.fault_counts = {}
        self.pldm_pending = None
        self.inventory_gets_after_completed = 0

    def set_inventory(self, inventory):
        fi = ROOT + "/UpdateService/FirmwareInventory"
        for key in [k for k in self.tree if k.startswith(fi + "/")]:
            del self.tree[key]
        self.tree[fi] = {
            "@odata.id": fi,
            "@odata.type": "#SoftwareInventoryCollection.SoftwareInventoryCollection",
            "Name": "Firmware Inventory Collection",
            "Members": [],
        }
        for member_id, version in inventory.items():
            self.add_member(member_id, version)

    def add_member(self, member_id, version):
        fi = ROOT + "/UpdateService/FirmwareInventory"
        path = f"{fi}/{member_id}"
        body = copy.deepcopy(self.template_member)
        body.update({"@odata.id": path, "Id": member_id, "Name": member_id})
        body.pop("RelatedItem", None)
        if version is None:
            body.pop("Version", None)
        else:
            body["Version"] = version
        if path not in self.tree:
            self.tree[fi]["Members"].append({"@odata.id": path})
            self.tree[fi]["Members@odata.count"] = len(self.tree[fi]["Members"])
        self.tree[path] = body

    def os_target(self, kind):
        for m in self.tree[ROOT + "/UpdateService/FirmwareInventory"]["Members"]:
            member_id = m["@odata.id"].rsplit("/", 1)[1]
            match = OS_TARGET_RE.match(member_id)
            if match and match.group(2) == kind:
                return member_id
        return None

    def update_knobs(self, patch):
        with self.lock:
            self.scenario.update(patch)
            if "faults" in patch:
                self.fault_counts = {}
            if "tasks" in patch:
                self.task_specs = list(patch["tasks"])
            if "bmc_firmware_version" in patch:
                self.tree[self.manager_path]["FirmwareVersion"] = patch["bmc_firmware_version"]
            if "firmware_inventory" in patch:
                self.set_inventory(patch["firmware_inventory"])
            if "update_service_state" in patch:
                self.tree[ROOT + "/UpdateService"]["Status"]["State"] = patch["update_service_state"]
            for path, body in patch.get("resources", {}).items():
                if body is None:
                    self.tree.pop(normalise(path), None)
                else:
                    self.tree[normalise(path)] = body
            if "stores" in patch:
                self.stores = {k: {"size": v} if isinstance(v, int) else v for k, v in patch["stores"].items()}

    # ---- journal ---------------------------------------------------------------------------------

    def write_journal(self, record):
        with self.journal_lock:
            self.seq += 1
            record["seq"] = self.seq
            record["time"] = time.time()
            self.journal_file.write(json.dumps(record, sort_keys=False) + "\n")
            self.journal_file.flush()

    # ---- faults ----------------------------------------------------------------------------------

    def match_fault(self, method, raw_path, host):
        path = normalise(raw_path)
        with self.lock:
            for index, rule in enumerate(self.scenario["faults"]):
                methods = rule.get("method")
                if methods and method not in ([methods] if isinstance(methods, str) else methods):
                    continue
                if "path" in rule and normalise(rule["path"]) != path:
                    continue
                if "path_regex" in rule and not re.search(rule["path_regex"], raw_path):
                    continue
                if "host" in rule and host.rsplit(":", 1)[0] != rule["host"]:
                    continue
                seen = self.fault_counts.get(index, 0)
                self.fault_counts[index] = seen + 1
                if seen < rule.get("skip", 0):
                    continue
                if "times" in rule and seen - rule.get("skip", 0) >= rule["times"]:
                    continue
                return rule
        return None

    # ---- tasks -----------------------------------------------------------------------------------

    def new_task(self, spec, kind, extra=None):
        with self.lock:
            task_id = str(self.next_task)
            self.next_task += 1
            task = {
                "id": task_id,
                "kind": kind,
                "spec": spec,
                "polls": 0,
                "created": time.monotonic(),
                "live": {"TaskState": "New", "TaskStatus": "OK", "PercentComplete": 0},
                "finished": False,
            }
            task.update(extra or {})
            self.tasks[task_id] = task
            self.task_order.append(task_id)
            return task

    def next_push_spec(self):
        with self.lock:
            if self.task_specs:
                return self.task_specs.pop(0)
            return self.scenario.get("task") or DEFAULT_TASK

    def task_view(self, task, count_poll):
        """The task as one GET sees it; a poll moves a scripted task one step on."""
        with self.lock:
            path = f"{ROOT}/TaskService/Tasks/{task['id']}"
            body = {
                "@odata.id": path,
                "@odata.type": "#Task.v1_7_4.Task",
                "Id": task["id"],
                "Name": "Task " + task["id"],
                "TaskMonitor": path + "/Monitor",
                "TaskState": "New",
                "TaskStatus": "OK",
            }
            spec = task["spec"]
            if spec is None:  # driven by a SimpleUpdate transfer
                body.update(task["live"])
                return body
            if count_poll:
                task["polls"] += 1
            steps = spec.get("steps", [])
            if spec.get("seconds_per_step"):
                index = int((time.monotonic() - task["created"]) / spec["seconds_per_step"])
            else:
                index = (max(task["polls"], 1) - 1) // max(spec.get("polls_per_step", 1), 1)
            if index < len(steps) or spec.get("never_finish"):
                step = steps[min(index, len(steps) - 1)] if steps else {"TaskState": "Running"}
                body.update(step)
                return body
            final = copy.deepcopy(spec.get("final", DEFAULT_TASK["final"]))
            if task["kind"] == "push" and not task["finished"]:
                self.pldm_completed(final)
            if task["kind"] == "push" and "Messages" not in final:
                final["Messages"] = task.get("messages", [])
            task["finished"] = True
            task.setdefault("messages", final.get("Messages", []))
            body.update(final)
            return body

    def pldm_completed(self, final):
        """The bundle's effects on the inventory, by the time the task first reads as ended."""
        pk = self.scenario["pldm"]
        staged = pk.get("staged", {})
        identical = pk.get("identical", [])
        messages = []
        for member_id, version in staged.items():
            component = member_id[: -len("_pending")] if member_id.endswith("_pending") else member_id
            messages.append(message(self.registries, "Update.1.0.UpdateSuccessful", [component, version]))
        for component in identical:
            msg = message(self.registries, "Update.1.0.UpdateSkipped", [component, "image is identical"])
            messages.append(msg)
        if "Messages" not in final:
            final["Messages"] = messages
        if final.get("TaskState") != "Completed":
            return
        pending_bundle = pk.get("pending_bundle", bool(staged))
        self.pldm_pending = {"staged": staged, "pending_bundle": pending_bundle}
        self.inventory_gets_after_completed = 0
        if not pk.get("inventory_lag_gets"):
            self.apply_pldm()

    def apply_pldm(self):
        effects, self.pldm_pending = self.pldm_pending, None
        for member_id, version in effects["staged"].items():
            self.add_member(member_id, version)
        if effects["pending_bundle"]:
            self.add_member("Pending_Bundle", None)

    # ---- SimpleUpdate transfer -------------------------------------------------------------------

    def start_transfer(self, image_uri, store, target):
        task = self.new_task(None, "transfer", {"store": store, "target": target, "uri": image_uri})
        task["live"] = {"TaskState": "Running", "TaskStatus": "OK", "PercentComplete": 0}
        threading.Thread(target=self.transfer, args=(task,), name="transfer", daemon=True).start()
        return task

    def transfer(self, task):
        su = self.scenario["simple_update"]
        url = task["uri"] if "://" in task["uri"] else "http://" + task["uri"]
        record = {"kind": "fetch", "url": url, "task": task["id"], "store": task["store"]}
        try:
            parts = urllib.parse.urlsplit(url)
            if parts.scheme != "http":
                raise ValueError("unsupported scheme " + parts.scheme)
            if su.get("head_first", True):
                conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=30)
                conn.request("HEAD", parts.path or "/")
                head = conn.getresponse()
                head.read()
                record["head_status"] = head.status
                record["head_headers"] = dict(head.getheaders())
                conn.close()
            conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=30)
            request_headers = su.get("request_headers", {})
            conn.request("GET", (parts.path or "/") + ("?" + parts.query if parts.query else ""), headers=request_headers)
            resp = conn.getresponse()
            record["status"] = resp.status
            record["version"] = resp.version
            record["headers"] = dict(resp.getheaders())
            if resp.status != 200:
                raise ValueError(f"HTTP {resp.status}")
            length = int(resp.getheader("Content-Length") or 0)
            sha = hashlib.sha256()
            got = 0
            rate = su.get("rate")
            started = time.monotonic()
            while True:
                block = resp.read(BLOCK)
                if not block:
                    break
                got += len(block)
                sha.update(block)
                with self.lock:
                    task["live"]["PercentComplete"] = min(99, got * 100 // length) if length else 0
                if rate:
                    ahead = got / rate - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)
            conn.close()
            record.update(bytes=got, sha256=sha.hexdigest())
            if length and got != length:
                raise ValueError(f"short body: {got} of {length} bytes")
            if su.get("fail"):
                raise ValueError("failure asked for by the scenario")
            with self.lock:
                self.stores[task["store"]] = {"size": got, "sha256": record["sha256"], "source": url}
                if su.get("version") and task["target"]:
                    self.tree[f"{ROOT}/UpdateService/FirmwareInventory/{task['target']}"]["Version"] = su["version"]
                task["live"] = {
                    "TaskState": "Completed",
                    "TaskStatus": "OK",
                    "PercentComplete": 100,
                    "Messages": [message(self.registries, "Update.1.0.UpdateSuccessful", [task["target"], url])],
                }
        except Exception as exc:  # a failed pull ends the task; the mock goes on serving
            record["error"] = str(exc)
            with self.lock:
                task["live"] = {
                    "TaskState": "Exception",
                    "TaskStatus": "Critical",
                    "PercentComplete": task["live"].get("PercentComplete", 0),
                    "Messages": [message(self.registries, "Update.1.0.TransferFailed", [url, task["target"]])],
                }
        self.write_journal(record)

    # ---- boot timeline ---------------------------------------------------------------------------

    def phase(self):
        """The boot phase that the current moment falls in, or None before any reset."""
        if self.reset_at is None:
            return None
        bk = self.scenario["boot"]
        timeline = bk.get("timeline") or DEFAULT_TIMELINE
        by_time = bk.get("clock") == "seconds"
        now = time.monotonic() - self.reset_at if by_time else self.system_polls
        edge = 0.0 if by_time else 1
        for phase in timeline:
            edge += phase.get("seconds", 6.0) if by_time else phase.get("polls", 1)
            if now < edge:
                return phase
        return timeline[-1]

    def last_phase(self):
        bk = self.scenario["boot"]
        timeline = bk.get("timeline") or DEFAULT_TIMELINE
        return self.phase() is timeline[-1]

    def system_view(self, count_poll):
        with self.lock:
            if count_poll and self.reset_at is not None:
                self.system_polls += 1
            body = copy.deepcopy(self.tree[self.system_path])
            phase = self.phase()
            if phase is not None:
                body["BootProgress"] = {"LastState": phase["LastState"]}
                if phase.get("boot", 0) >= 1:
                    self.tree[self.system_path]["Boot"]["BootSourceOverrideEnabled"] = "Disabled"
                    body["Boot"]["BootSourceOverrideEnabled"] = "Disabled"
                after = self.scenario.get("bmc_firmware_version_after_install")
                if after and self.last_phase():
                    self.tree[self.manager_path]["FirmwareVersion"] = after
            return body

    def post_codes_view(self):
        with self.lock:
            pc = self.scenario["post_codes"]
            base = pc.get("first_boot", 1)
            phase = self.phase()
            boot = base + (phase.get("boot", 0) if phase else 0)
            count = self.post_code_polls.get(boot, pc.get("initial_count", 4) if boot == base else 0) + 1
            self.post_code_polls[boot] = count
            entries = []
            if boot > base:
                entries += [self.post_code(boot - 1, i) for i in range(self.post_code_polls.get(boot - 1, 4))]
            entries += [self.post_code(boot, i) for i in range(count)]
            if pc.get("reverse"):
                entries.reverse()
            if pc.get("older_boot_last") and boot > base:
                entries.append(self.post_code(boot - 1, 99))
            for odd in pc.get("extra_ids", []):
                entries.append({"Id": odd, "Name": "POST Code Log Entry", "Message": "odd entry"})
            path = self.system_path + "/LogServices/PostCodes/Entries"
            return {
                "@odata.id": path,
                "@odata.type": "#LogEntryCollection.LogEntryCollection",
                "Name": "POST Code Log Entries",
                "Members": entries,
                "Members@odata.count": len(entries),
            }

    def post_code(self, boot, index):
        entry_id = f"B{boot}-{index}"
        return {
            "@odata.id": f"{self.system_path}/LogServices/PostCodes/Entries/{entry_id}",
            "@odata.type": "#LogEntry.v1_15_0.LogEntry",
            "Id": entry_id,
            "Name": "POST Code Log Entry",
            "EntryType": "Event",
            "Message": f"Boot Count: {boot}; Time Stamp Offset: {index * 0.5:.4f}; POST Code: 0x{(index * 7 + 1) % 256:02X}",
        }

    # ---- VirtualMedia ----------------------------------------------------------------------------

    def slot_view(self, slot):
        vmk = self.scenario["virtual_media"]
        state = self.slots[slot]
        path = f"{self.manager_path}/VirtualMedia/{slot}"
        inserted = state["Inserted"]
        via = state["ConnectedVia"]
        if inserted and vmk.get("connected_via"):
            via = vmk["connected_via"]
        return {
            "@odata.id": path,
            "@odata.type": "#VirtualMedia.v1_6_5.VirtualMedia",
            "Id": slot,
            "Name": "Virtual " + slot.title(),
            "MediaTypes": ["CD", "USBStick"],
            "Image": state["Image"],
            "Inserted": ("true" if inserted else "false") if vmk.get("inserted_as_text") else inserted,
            "ConnectedVia": via,
            "TransferMethod": "Stream",
            "WriteProtected": True,
            "Actions": {
                "#VirtualMedia.InsertMedia": {"target": path + "/Actions/VirtualMedia.InsertMedia"},
                "#VirtualMedia.EjectMedia": {"target": path + "/Actions/VirtualMedia.EjectMedia"},
            },
        }


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "MockBMC/1.0"
    sys_version = ""

    def log_message(self, fmt, *args):
        if os.environ.get("MOCK_BMC_VERBOSE"):
            sys.stderr.write("mock_bmc: " + (fmt % args) + "\n")

    def do_GET(self):
        self.dispatch()

    do_HEAD = do_POST = do_PATCH = do_PUT = do_DELETE = do_GET

    @property
    def bmc(self):
        return self.server.bmc

    def dispatch(self):
        bmc = self.bmc
        host = self.headers.get("Host", "")
        record = {
            "kind": "request",
            "method": self.command,
            "path": self.path,
            "host": host,
            "version": self.request_version,
            "headers": {k: (", ".join(self.headers.get_all(k))) for k in dict.fromkeys(self.headers.keys())},
        }
        try:
            self.read_body(record)
        except ValueError as exc:
            record["body_error"] = str(exc)
        self.record = record
        rule = bmc.match_fault(self.command, self.path, host)
        if rule is not None:
            record["fault"] = rule
            if self.apply_fault(rule):
                return
        # The version document and the service root are open, as on real services; the rest needs credentials.
        open_path = normalise(self.path) in ("/redfish", ROOT) and self.command in ("GET", "HEAD")
        # A host named in "open_hosts" plays another server, one that wants no credentials of ours.
        open_path = open_path or host.rsplit(":", 1)[0] in bmc.scenario.get("open_hosts", [])
        remote = bmc.scenario.get("remote_images", {}).get(normalise(self.path))
        if remote is not None:
            return self.remote_image(remote)
        if bmc.scenario.get("auth", True) and not open_path and not self.authorised():
            body = error_body(bmc.registries, "Base.1.0.InsufficientPrivilege")
            return self.answer(401, body, {"WWW-Authenticate": 'Basic realm="Mock BMC"'})
        try:
            status, body, headers = self.route()
        except Exception as exc:  # a fault of the mock itself: report it and keep serving
            status, body, headers = 500, {"mock_error": repr(exc)}, {}
        self.answer(status, body, headers)

    def authorised(self):
        want = "%s:%s" % (self.bmc.scenario["user"], self.bmc.scenario["password"])
        got = self.headers.get("Authorization", "")
        return got == "Basic " + base64.b64encode(want.encode()).decode()

    def read_body(self, record):
        length = int(self.headers.get("Content-Length") or 0)
        chunked = "chunked" in self.headers.get("Transfer-Encoding", "").lower()
        reader = BodyReader(self.rfile, length, chunked)
        ctype = self.headers.get("Content-Type", "")
        self.body = b""
        if ctype.startswith("multipart/form-data"):
            boundary = re.search(r'boundary="?([^";]+)"?', ctype)
            save = self.bmc.scenario.get("save_uploads")
            folder = os.path.join(self.bmc.state_dir, "uploads")
            stem = os.path.join(folder, "%d-%d" % (os.getpid(), id(self)))
            if save:
                os.makedirs(folder, exist_ok=True)
            raw = HashSink(stem + ".body" if save else None)
            try:
                if not boundary:
                    while reader.read(1 << 20):
                        pass
                    raise ValueError("multipart without boundary")
                record["parts"] = parse_multipart(
                    reader, boundary.group(1), raw, lambda i: f"{stem}.part{i}" if save else None
                )
            finally:
                while reader.read(1 << 20):
                    pass
                raw.close()
                record["body_length"] = raw.length
                record["body_sha256"] = raw.sha.hexdigest()
                if save:
                    record["body_saved"] = stem + ".body"
            return
        chunks = []
        while True:
            data = reader.read(1 << 20)
            if not data:
                break
            chunks.append(data)
        self.body = b"".join(chunks)
        record["body_length"] = len(self.body)
        if self.body:
            try:
                record["body"] = self.body.decode("utf-8")
            except UnicodeDecodeError:
                record["body_base64"] = base64.b64encode(self.body).decode()

    def apply_fault(self, rule):
        """Answers as the rule says; returns False when the request goes on to its normal answer."""
        if rule.get("delay"):
            self.bmc.stop.wait(rule["delay"])
        if rule.get("hang"):
            self.bmc.write_journal(dict(self.record, status=None))
            self.bmc.stop.wait(rule.get("hang_seconds", 3600))
            self.close_connection = True
            return True
        if rule.get("drop"):
            self.bmc.write_journal(dict(self.record, status=None))
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return True
        headers = dict(rule.get("headers", {}))
        if rule.get("redirect"):
            target = rule["redirect"].format(port=self.bmc.port, path=self.path)
            headers["Location"] = target
            body = rule.get("json", "")
            self.answer(rule.get("status", 307), body, headers, text=rule.get("text"))
            return True
        if "status" not in rule:
            return False
        if rule.get("large_body") is not None:
            self.large_answer(rule["status"], rule["large_body"], rule.get("chunked", False))
            return True
        body = rule.get("json")
        if rule.get("quote_image"):
            body = self.image_refusal(rule["quote_image"])
        self.answer(rule["status"], body, headers, text=rule.get("text"), body_delay=rule.get("body_delay"))
        return True

    def image_refusal(self, how):
        """The refusal of a BMC that could not fetch the image it was given: it names the address as it used
        it, credentials and all: decoded (true or "decoded"), decoded as a form decoder reads it, "+" as a
        blank ("form_decoded"), or normalised, the user and the password each decoded and percent-encoded
        again in upper-case hex ("reencoded")."""
        value, _ = self.json_body()
        if not isinstance(value, dict):
            value = {}
        image = str(value.get("Image") or value.get("ImageURI") or "")
        if how == "form_decoded":
            named = urllib.parse.unquote_plus(image)
        elif how == "reencoded":
            named = reencoded_address(image)
        else:
            named = urllib.parse.unquote(image)
        return error_body(self.bmc.registries, "Base.1.0.ResourceAtUriUnauthorized", [named, "401 Unauthorized"])

    def echoed(self, body, text):
        """The error answer of a BMC that quotes the refused request back, credentials and all."""
        sent = (getattr(self, "body", b"") or b"").decode("utf-8", "replace")[:300]
        authorization = self.headers.get("Authorization", "")
        try:
            credentials = base64.b64decode(authorization.partition(" ")[2], validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            credentials = ""
        credentials = self.echoed_credentials(credentials)
        quote = "%s %s; Authorization: %s; credentials: %s; body: %s" % (
            self.command, self.path, authorization, credentials, sent)
        if text is not None:
            return body, quote + "\n" + text
        entry = {"MessageId": "Base.1.0.GeneralError", "Message": "Refused request: " + quote,
                 "MessageArgs": [], "Severity": "Critical", "Resolution": "None"}
        error = body.get("error") if isinstance(body, dict) else None
        infos = error.get("@Message.ExtendedInfo", []) if isinstance(error, dict) else []
        code = error.get("code", entry["MessageId"]) if isinstance(error, dict) else entry["MessageId"]
        return {"error": {"code": code, "message": entry["Message"], "@Message.ExtendedInfo": [entry] + infos}}, None

    def echoed_credentials(self, credentials):
        """The credentials as the echo writes them. "lone_surrogates": each UTF-8 byte of a character outside
        ASCII as the lone surrogate that a decoder keeps for a byte it could not decode, which JSON writes as
        an escape ("\\udce2"); "single_byte": in a single-byte encoding (cp1252: U+20AC as the byte 0x80),
        put into the answer's bytes where the placeholder stands."""
        how = self.bmc.scenario.get("echo_request")
        if how == "lone_surrogates":
            return credentials.encode("utf-8").decode("ascii", "surrogateescape")
        if how == "single_byte":
            self.single_byte_echo = credentials.encode("cp1252", "replace")
            return SINGLE_BYTE_PLACEHOLDER
        return credentials

    def answer(self, status, body, headers=None, text=None, body_delay=None):
        headers = dict(headers or {})
        if status >= 400 and self.bmc.scenario.get("echo_request"):
            body, text = self.echoed(body, text)
        if text is not None:
            data = text.encode("utf-8", "surrogateescape")
            headers.setdefault("Content-Type", "text/html; charset=utf-8")
        elif body is None or body == "":
            data = b""
        else:
            data = json.dumps(body, indent=1).encode("utf-8")
            headers.setdefault("Content-Type", "application/json; charset=utf-8")
        for token, raw in self.bmc.scenario.get("raw_bytes", {}).items():
            data = data.replace(token.encode("utf-8"), raw.encode("latin-1"))
        if getattr(self, "single_byte_echo", None) is not None:
            data = data.replace(SINGLE_BYTE_PLACEHOLDER.encode(), self.single_byte_echo)
            self.single_byte_echo = None
        if self.command == "HEAD" or status in (204, 304) or status < 200:
            sent = b""
        else:
            sent = data
        self.record["status"] = status
        self.record["response_headers"] = headers
        self.bmc.write_journal(self.record)
        try:
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, str(v))
            if status not in (204, 304):
                self.send_header("Content-Length", str(len(data)))
            self.send_header("OData-Version", "4.0")
            self.end_headers()
            if body_delay:
                self.wfile.flush()
                self.bmc.stop.wait(body_delay)
            self.wfile.write(sent)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def large_answer(self, status, length, chunked):
        """A body of `length` bytes "x", made block by block as it is sent, so that its size costs no memory;
        chunked, it goes without Content-Length, as a reply of unknown length."""
        headers = {"Content-Type": "application/json"}
        headers["Transfer-Encoding" if chunked else "Content-Length"] = "chunked" if chunked else str(length)
        self.record["status"] = status
        self.record["response_headers"] = headers
        self.bmc.write_journal(self.record)
        block = b"x" * BLOCK
        try:
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.end_headers()
            for start in range(0, length, BLOCK):
                piece = block[: min(BLOCK, length - start)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:  # the client stopped reading half-way
            self.close_connection = True

    def remote_image(self, image):
        """An operator's image on a web server of its own: no credentials, HEAD and GET only."""
        status = image.get("status", 200)
        if self.command not in ("GET", "HEAD"):
            status = 405
        length = image.get("length", 0) if status == 200 else 0
        self.record["status"] = status
        self.bmc.write_journal(self.record)
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length))
            self.end_headers()
            if self.command == "GET":
                block = bytes(BLOCK)
                for start in range(0, length, BLOCK):
                    self.wfile.write(block[: min(BLOCK, length - start)])
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def json_body(self):
        try:
            value = json.loads(self.body.decode("utf-8")) if self.body else None
        except ValueError:
            return None, (400, error_body(self.bmc.registries, "Base.1.0.MalformedJSON"), {})
        return value, None

    def route(self):
        bmc = self.bmc
        path = normalise(self.path)
        method = self.command
        reading = method in ("GET", "HEAD")
        none = {}
        with bmc.lock:
            if path == "/redfish" and reading:
                return 200, {"v1": ROOT + "/"}, none
            if path == ROOT + "/TaskService/Tasks" and reading:
                members = [{"@odata.id": f"{ROOT}/TaskService/Tasks/{t}"} for t in bmc.task_order]
                return 200, {"@odata.id": path, "Members": members, "Members@odata.count": len(members)}, none
            m = re.fullmatch(ROOT + r"/TaskService/Tasks/([^/]+)(/Monitor)?", path)
            if m and reading:
                task = bmc.tasks.get(m.group(1))
                if task is None:
                    return 404, error_body(bmc.registries, "Base.1.0.ResourceMissingAtURI", [path]), none
                view = bmc.task_view(task, count_poll=method == "GET")
                if m.group(2) and view["TaskState"] not in ("Completed", "Exception", "Killed", "Cancelled"):
                    return 202, view, {"Location": view["TaskMonitor"]}
                return 200, view, none
            if path == ROOT + "/UpdateService/FirmwareInventory" and reading and bmc.pldm_pending:
                bmc.inventory_gets_after_completed += 1
                if bmc.inventory_gets_after_completed > bmc.scenario["pldm"].get("inventory_lag_gets", 0):
                    bmc.apply_pldm()
            if path == bmc.system_path and reading:
                return 200, bmc.system_view(count_poll=method == "GET"), none
            if path == bmc.system_path + "/LogServices/PostCodes/Entries" and reading:
                return 200, bmc.post_codes_view(), none
            m = re.fullmatch(re.escape(bmc.manager_path) + r"/VirtualMedia/(IMAGE|CONFIG)(/Actions/VirtualMedia\.(InsertMedia|EjectMedia))?", path)
            if m:
                return self.virtual_media(m.group(1), m.group(3))
            if path == bmc.system_path + "/Settings":
                if reading:
                    return 200, {"@odata.id": path, "Boot": bmc.tree[bmc.system_path]["Boot"]}, none
                if method == "PATCH":
                    body, err = self.json_body()
                    if err:
                        return err
                    if not isinstance(body, dict) or not isinstance(body.get("Boot"), dict):
                        return 400, error_body(bmc.registries, "Base.1.0.PropertyMissing", ["Boot"]), none
                    bmc.tree[bmc.system_path]["Boot"].update(body["Boot"])
                    return 204, None, none
            if path == bmc.chassis_path + "/Actions/Oem/ZorvexChassis.Reset" and method == "POST":
                body, err = self.json_body()
                if err:
                    return err
                reset = (body or {}).get("ResetType") if isinstance(body, dict) else None
                if reset != "ArmReset":
                    return 400, error_body(bmc.registries, "Base.1.0.ActionParameterValueNotInList", [reset, "ResetType", "ZorvexChassis.Reset"]), none
                bmc.reset_at = time.monotonic()
                bmc.system_polls = 0
                return 204, None, none
            if path == normalise(bmc.tree[ROOT + "/UpdateService"].get("MultipartHttpPushUri", "")) and method == "POST":
                return self.push()
            if path == ROOT + "/UpdateService/Actions/UpdateService.SimpleUpdate" and method == "POST":
                return self.simple_update()
            if path in bmc.tree:
                if not reading:
                    return 405, error_body(bmc.registries, "Base.1.0.ActionNotSupported", [method]), none
                return 200, bmc.tree[path], none
        return 404, error_body(bmc.registries, "Base.1.0.ResourceMissingAtURI", [path]), none

    def task_answer(self, task, knobs):
        """The answer that hands out a task: its handle in the body, the Location header, both or neither."""
        handle = knobs.get("handle", "both")
        path = f"{ROOT}/TaskService/Tasks/{task['id']}"
        fill = dict(port=self.bmc.port, id=task["id"], path=path)
        body = {"@odata.id": knobs.get("odata_id", path).format(**fill), "@odata.type": "#Task.v1_7_4.Task",
                "Id": task["id"], "TaskState": "New"}
        headers = {}
        if handle in ("both", "location", "location_monitor"):
            monitor = path + ("/Monitor/" if handle == "location_monitor" else "/Monitor")
            headers["Location"] = knobs.get("location", monitor).format(**fill)
        if handle not in ("both", "body"):
            body = {"Accepted": True}
        return knobs.get("status", 202), body, headers

    def push(self):
        bmc = self.bmc
        parts = self.record.get("parts")
        if not parts:
            return 400, error_body(bmc.registries, "Base.1.0.MissingOrMalformedPart"), {}
        names = [p["name"] for p in parts]
        if "UpdateFile" not in names:
            return 400, error_body(bmc.registries, "Base.1.0.MissingOrMalformedPart"), {}
        pk = bmc.scenario["push"]
        task = bmc.new_task(bmc.next_push_spec(), "push", {"parts": names})
        return self.task_answer(task, pk)

    def simple_update(self):
        bmc = self.bmc
        body, err = self.json_body()
        if err:
            return err
        if not isinstance(body, dict) or not body.get("ImageURI"):
            return 400, error_body(bmc.registries, "Base.1.0.ActionParameterMissing", ["SimpleUpdate", "ImageURI"]), {}
        targets = body.get("Targets") or []
        target = targets[0] if targets and isinstance(targets[0], str) else ""
        member = target.rstrip("/").rsplit("/", 1)[-1]
        store = None
        for kind in ("Image", "Config"):
            if member and member == bmc.os_target(kind):
                store = kind.lower()
        if store is None:
            return 400, error_body(bmc.registries, "Base.1.0.ActionParameterValueNotInList", [target, "Targets", "SimpleUpdate"]), {}
        busy = [t for t in bmc.tasks.values() if t["kind"] == "transfer" and t["live"]["TaskState"] == "Running"]
        if busy:  # one pull at a time, as on the card: a second one while the first runs is a fault of the host
            return 400, error_body(bmc.registries, "Base.1.0.ResourceInUse"), {}
        task = bmc.start_transfer(body["ImageURI"], store, member)
        su = bmc.scenario["simple_update"]
        return self.task_answer(task, su)

    def virtual_media(self, slot, action):
        bmc = self.bmc
        vmk = bmc.scenario["virtual_media"]
        state = bmc.slots[slot]
        if action is None:
            if self.command in ("GET", "HEAD"):
                return 200, bmc.slot_view(slot), {}
            return 405, error_body(bmc.registries, "Base.1.0.ActionNotSupported", [self.command]), {}
        if self.command != "POST":
            return 405, error_body(bmc.registries, "Base.1.0.ActionNotSupported", [self.command]), {}
        body, err = self.json_body()
        if err:
            return err
        if action == "EjectMedia":
            if slot not in vmk.get("eject_leaves_inserted", []):
                state.update(Inserted=False, Image=None, ConnectedVia="NotConnected")
            return 204, None, {}
        image = (body or {}).get("Image") if isinstance(body, dict) else None
        if not isinstance(image, str) or "://" not in image:
            return 400, error_body(bmc.registries, "Base.1.18.1.InternalError"), {}
        if image.startswith("file://"):
            store = next((k for k, uri in STORE_URIS.items() if uri == image), None)
            if store is None or store not in bmc.stores:
                return 400, error_body(bmc.registries, "Base.1.18.1.InternalError"), {}
            if bmc.stores[store].get("size", 0) > vmk.get("max_size", FIVE_GB):
                return 400, error_body(bmc.registries, "ResourceEvent.1.0.ResourceErrorsDetected", ["Image", "image exceeds 5 GB"]), {}
        state.update(Inserted=True, Image=image, ConnectedVia="URI")
        return 204, None, {}


class TLSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, bmc, contexts):
        self.bmc = bmc
        self.contexts = contexts
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # Chosen per connection, so a change of "tls" reaches the next connection.
        tls = self.bmc.scenario.get("tls", "server")
        if tls == "plain":
            return sock, addr
        # The handshake happens on the request's own thread, so a client that never speaks TLS holds up no one.
        return self.contexts[tls].wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        if os.environ.get("MOCK_BMC_VERBOSE"):
            super().handle_error(request, client_address)


class ControlHandler(http.server.BaseHTTPRequestHandler):
    """Plain HTTP on loopback for the test: change knobs mid-run, read the journal and the state."""

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        bmc = self.server.bmc
        if self.path == "/scenario":
            with bmc.lock:
                return self.reply(200, bmc.scenario)
        if self.path == "/journal":
            with open(bmc.journal_path, encoding="utf-8") as f:
                return self.reply(200, [json.loads(line) for line in f if line.strip()])
        if self.path == "/state":
            with bmc.lock:
                tasks = {t: {k: v for k, v in task.items() if k != "spec"} for t, task in bmc.tasks.items()}
                return self.reply(200, {
                    "slots": bmc.slots,
                    "stores": bmc.stores,
                    "tasks": tasks,
                    "boot": bmc.tree[bmc.system_path]["Boot"],
                    "reset": bmc.reset_at is not None,
                    "manager_firmware_version": bmc.tree[bmc.manager_path].get("FirmwareVersion"),
                })
        self.reply(404, {"error": "unknown control path"})

    def do_POST(self):
        if self.path == "/reset":
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            self.server.bmc.reset()
            return self.reply(200, {"ok": True})
        if self.path != "/scenario":
            return self.reply(404, {"error": "unknown control path"})
        try:
            patch = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)))
            if not isinstance(patch, dict):
                raise ValueError("a JSON object is needed")
            self.server.bmc.update_knobs(patch)
        except Exception as exc:
            return self.reply(400, {"error": str(exc)})
        self.reply(200, {"ok": True})


def make_certificates(folder):
    """A throw-away CA, a server certificate for 127.0.0.1 and localhost, and one of the same CA for another
    name only (OTHER_NAME); each file kept when already there."""
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    if not all(os.path.exists(p) for p in (ca, ca_key)):
        run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "3", "-subj", "/CN=Mock BMC test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def leaf(stem, common_name, names):
        cert, key = os.path.join(folder, stem + ".pem"), os.path.join(folder, stem + ".key")
        if all(os.path.exists(p) for p in (cert, key)):
            return cert, key
        csr, ext = os.path.join(folder, stem + ".csr"), os.path.join(folder, stem + ".ext")
        run("req", "-new", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + common_name)
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" % names)
        run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "3", "-extfile", ext)
        return cert, key

    certificates = {"server": leaf("server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost"),
                    "other_name": leaf("other", OTHER_NAME, "DNS:" + OTHER_NAME)}
    return ca, certificates


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario")
    parser.add_argument("--state-dir")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-dir", help="where the CA and server certificate are (made when missing)")
    parser.add_argument("--make-certs-only", action="store_true")
    args = parser.parse_args()
    if args.make_certs_only:
        if not args.tls_dir:
            parser.error("--make-certs-only needs --tls-dir")
        make_certificates(args.tls_dir)
        return 0
    if not args.scenario or not args.state_dir:
        parser.error("--scenario and --state-dir are required")
    args.state_dir = os.path.abspath(args.state_dir)
    args.scenario = os.path.abspath(args.scenario)
    os.makedirs(args.state_dir, exist_ok=True)
    ca, certificates = make_certificates(args.tls_dir or os.path.join(args.state_dir, "tls"))
    bmc = Bmc(args.scenario, args.state_dir)
    contexts = {}
    for name, (cert, key) in certificates.items():
        contexts[name] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexts[name].load_cert_chain(cert, key)
    server = TLSServer((args.bind, args.port), bmc, contexts)
    bmc.port = server.server_address[1]
    control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
    control.daemon_threads = True
    control.bmc = bmc
    threading.Thread(target=control.serve_forever, name="control", daemon=True).start()

    def finish(*_):
        bmc.stop.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    ready = {"port": bmc.port, "control_port": control.server_address[1], "ca": ca, "pid": os.getpid(),
             "journal": bmc.journal_path}
    tmp = os.path.join(args.state_dir, "ready.json.tmp")
    with open(tmp, "w") as f:
        json.dump(ready, f)
    os.rename(tmp, os.path.join(args.state_dir, "ready.json"))
    server.serve_forever(poll_interval=0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
