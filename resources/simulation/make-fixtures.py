#!/usr/bin/env python3
"""Writes the disk simulation folder: registry.plist and the SMART byte files of each disk.

    resources/simulation/make-fixtures.py [FOLDER]     (default: the folder of this script)

The disks:
  sda      healthy SATA hard disk (WD Red 4 TB), 8 760 power-on hours, no defects
  sdb      failing SATA hard disk (Seagate 2 TB): RETURN STATUS reports the threshold exceeded,
           reallocated, pending and uncorrectable sectors, 15 230 power-on hours
  nvme0n1  worn NVMe SSD (Samsung 970 EVO Plus 1 TB): percentage used 104, 43 800 power-on
           hours, no critical warning
  sdc      USB 3 portable hard disk (Toshiba 1 TB) behind a bridge that passes ATA commands, so
           its SMART data is read through the bridge; healthy, 2 150 power-on hours

Byte files per disk (see ReplaySmartDeviceProvider::fromFolder):
  <name>.ata-smart     512-byte ATA SMART data page (the last byte makes the page sum to 0)
  <name>.ata-exceeded  present when RETURN STATUS reports a threshold exceeded
  <name>.nvme-log      512-byte NVMe SMART / health information log
  <name>.nvme-ctrl     4096-byte identify controller page
  <name>.nvme-ns       4096-byte identify namespace page
"""
import os
import plistlib
import struct
import sys

ATA_SMART_TYPE = "24514B7A-2804-11D6-8A02-003065704866"
NVME_SMART_TYPE = "AA0FA6F9-C2D6-457F-B10B-59A13253292F"

GPT_LINUX = "0FC63DAF-8483-4772-8E79-3D69D8477DE4"
GPT_EFI = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"


# ---- ATA SMART data page -------------------------------------------------------------------

def ata_page(attributes, self_test_status=0x00):
    """attributes: (id, flags, current, worst, raw) tuples, at most 30."""
    assert len(attributes) <= 30
    page = bytearray(512)
    struct.pack_into("<H", page, 0, 0x0010)  # data structure revision
    for index, (ident, flags, current, worst, raw) in enumerate(attributes):
        offset = 2 + index * 12
        struct.pack_into("<BHBB", page, offset, ident, flags, current, worst)
        page[offset + 5:offset + 11] = raw.to_bytes(6, "little")
    page[362] = 0x82            # off-line data collection completed without error
    page[363] = self_test_status
    struct.pack_into("<H", page, 364, 600)   # seconds to complete off-line collection
    page[367] = 0x7B            # off-line collection capability
    struct.pack_into("<H", page, 368, 0x0003)  # saves data on power-down, autosave
    page[370] = 0x01            # error logging supported
    page[372] = 2               # short self-test: 2 minutes
    page[373] = 255             # extended self-test: see word 375
    struct.pack_into("<H", page, 375, 460)
    page[511] = (-sum(page[:511])) & 0xFF
    assert sum(page) % 256 == 0
    return bytes(page)


HEALTHY_SATA = ata_page([
    (1, 0x002F, 200, 200, 0),          # raw read error rate
    (3, 0x0027, 178, 176, 6083),       # spin-up time
    (4, 0x0032, 100, 100, 412),        # start/stop count
    (5, 0x0033, 200, 200, 0),          # reallocated sectors
    (7, 0x002E, 200, 200, 0),          # seek error rate
    (9, 0x0032, 88, 88, 8760),         # power-on hours
    (10, 0x0032, 100, 253, 0),         # spin retry count
    (11, 0x0032, 100, 253, 0),         # calibration retry count
    (12, 0x0032, 100, 100, 398),       # power cycle count
    (192, 0x0032, 200, 200, 57),       # power-off retract count
    (193, 0x0032, 200, 200, 1032),     # load cycle count
    (194, 0x0022, 118, 104, 32),       # temperature
    (196, 0x0032, 200, 200, 0),        # reallocation events
    (197, 0x0032, 200, 200, 0),        # current pending sectors
    (198, 0x0030, 100, 253, 0),        # off-line uncorrectable
    (199, 0x0032, 200, 200, 0),        # UDMA CRC errors
    (200, 0x0008, 100, 253, 0),        # multi-zone error rate
])

# Reallocated sectors at normalized 3 (threshold 10 on this model), hundreds of pending and
# uncorrectable sectors; the last short self-test ended with a read failure (0x75).
FAILING_SATA = ata_page([
    (1, 0x000F, 76, 63, 38122264),
    (3, 0x0003, 97, 96, 0),
    (4, 0x0032, 94, 94, 6543),
    (5, 0x0033, 3, 3, 3912),
    (7, 0x000F, 80, 60, 104857211),
    (9, 0x0032, 83, 83, 15230),
    (10, 0x0013, 100, 100, 0),
    (12, 0x0032, 95, 95, 5210),
    (183, 0x0032, 100, 100, 0),
    (184, 0x0032, 100, 100, 0),
    (187, 0x0032, 1, 1, 214),
    (188, 0x0032, 100, 97, 3),
    (189, 0x003A, 100, 100, 0),
    (190, 0x0022, 64, 52, 36),
    (193, 0x0032, 87, 87, 26512),
    (194, 0x0022, 36, 48, 36),
    (195, 0x001A, 76, 64, 38122264),
    (196, 0x0032, 100, 100, 118),
    (197, 0x0012, 1, 1, 1096),
    (198, 0x0010, 1, 1, 1096),
    (199, 0x003E, 200, 200, 0),
    (240, 0x0000, 100, 253, 14872),
    (241, 0x0000, 100, 253, 21345678901),
    (242, 0x0000, 100, 253, 98765432109),
], self_test_status=0x75)

HEALTHY_USB = ata_page([
    (1, 0x000B, 100, 100, 0),
    (2, 0x0005, 100, 100, 0),
    (3, 0x0027, 100, 100, 1588),
    (4, 0x0032, 100, 100, 903),
    (5, 0x0033, 100, 100, 0),
    (7, 0x000B, 100, 100, 0),
    (9, 0x0032, 95, 95, 2150),
    (10, 0x0033, 100, 100, 0),
    (12, 0x0032, 100, 100, 899),
    (191, 0x0032, 100, 100, 12),
    (192, 0x0032, 100, 100, 71),
    (193, 0x0032, 99, 99, 11204),
    (194, 0x0022, 100, 100, 31),
    (196, 0x0032, 100, 100, 0),
    (197, 0x0032, 100, 100, 0),
    (198, 0x0030, 100, 100, 0),
    (199, 0x0032, 200, 200, 0),
    (220, 0x0002, 100, 100, 0),
    (222, 0x0032, 95, 95, 2087),
    (223, 0x0032, 100, 100, 0),
    (224, 0x0022, 100, 100, 0),
    (226, 0x0026, 100, 100, 225),
    (240, 0x0001, 100, 100, 0),
])


# ---- NVMe pages ----------------------------------------------------------------------------

def put128(buffer, offset, value):
    buffer[offset:offset + 16] = value.to_bytes(16, "little")


def nvme_health_log(critical_warning, kelvin, spare, spare_threshold, percentage_used, units_read,
                    units_written, power_cycles, power_on_hours, unsafe_shutdowns, media_errors,
                    error_entries):
    log = bytearray(512)
    log[0] = critical_warning
    struct.pack_into("<H", log, 1, kelvin)
    log[3] = spare
    log[4] = spare_threshold
    log[5] = percentage_used
    put128(log, 32, units_read)
    put128(log, 48, units_written)
    put128(log, 64, units_read * 4)      # host read commands
    put128(log, 80, units_written * 3)   # host write commands
    put128(log, 96, 91230)               # controller busy minutes
    put128(log, 112, power_cycles)
    put128(log, 128, power_on_hours)
    put128(log, 144, unsafe_shutdowns)
    put128(log, 160, media_errors)
    put128(log, 176, error_entries)
    struct.pack_into("<H", log, 200, kelvin)       # temperature sensor 1
    struct.pack_into("<H", log, 202, kelvin + 6)   # temperature sensor 2
    return bytes(log)


def ascii_field(text, size):
    data = text.encode("ascii")
    assert len(data) <= size
    return data + b" " * (size - len(data))


def nvme_identify_controller(serial, model, firmware, capacity):
    page = bytearray(4096)
    struct.pack_into("<HH", page, 0, 0x144D, 0x144D)  # PCI vendor and subsystem vendor
    page[4:24] = ascii_field(serial, 20)
    page[24:64] = ascii_field(model, 40)
    page[64:72] = ascii_field(firmware, 8)
    page[72] = 2                                       # recommended arbitration burst
    page[73:76] = bytes([0x38, 0x25, 0x00])            # IEEE OUI
    struct.pack_into("<I", page, 80, 0x00010300)       # version 1.3
    struct.pack_into("<H", page, 256, 0x0017)          # optional admin commands
    page[260] = 0x0F                                   # log page attributes
    struct.pack_into("<HH", page, 266, 358, 358)       # warning and critical temperature
    put128(page, 280, capacity)                        # total NVM capacity
    page[512] = 0x66                                   # submission queue entry size
    page[513] = 0x44                                   # completion queue entry size
    struct.pack_into("<I", page, 516, 1)               # number of namespaces
    return bytes(page)


def nvme_identify_namespace(blocks):
    page = bytearray(4096)
    struct.pack_into("<QQQ", page, 0, blocks, blocks, blocks // 3)  # size, capacity, use
    page[25] = 0                                       # one LBA format
    page[26] = 0                                       # format 0 in use
    struct.pack_into("<I", page, 128, 9 << 16)         # LBA format 0: 512-byte blocks
    return bytes(page)


NVME_BLOCKS = 1953525168
WORN_NVME_LOG = nvme_health_log(critical_warning=0, kelvin=325, spare=100, spare_threshold=10,
                                percentage_used=104, units_read=412345678, units_written=1234567890,
                                power_cycles=1874, power_on_hours=43800, unsafe_shutdowns=212,
                                media_errors=0, error_entries=3)
WORN_NVME_CTRL = nvme_identify_controller("S4EWNX0R912345K", "Samsung SSD 970 EVO Plus 1TB", "2B2QEXM7",
                                          NVME_BLOCKS * 512)
WORN_NVME_NS = nvme_identify_namespace(NVME_BLOCKS)


# ---- registry ------------------------------------------------------------------------------

def entry(class_name, superclasses, properties, children=()):
    result = {"Class": class_name, "Superclasses": list(superclasses), "Properties": properties}
    if children:
        result["Children"] = list(children)
    return result


def statistics(reads, read_bytes, writes, write_bytes):
    return {"Operations (Read)": reads, "Bytes (Read)": read_bytes,
            "Operations (Write)": writes, "Bytes (Write)": write_bytes}


def partition(name, size, content, uuid=None):
    properties = {"BSD Name": name, "Size": size, "Whole": False, "Writable": True,
                  "Preferred Block Size": 512, "Content": content}
    if uuid:  # a DOS partition has no UUID of its own
        properties["UUID"] = uuid
    return entry("IOMedia", ["IOStorage", "IOService"], properties)


def scheme(class_name, partitions):
    return entry(class_name, ["IOPartitionScheme", "IOStorage", "IOService"], {}, partitions)


def whole_disk(name, size, content, stats, children, removable=False):
    return entry("IOMedia", ["IOStorage", "IOService"],
                 {"BSD Name": name, "Size": size, "Whole": True, "Removable": removable, "Writable": True,
                  "Preferred Block Size": 512, "Content": content, "Statistics": stats}, children)


def device(properties, media):
    return entry("IOBlockStorageDevice", ["IOService"], properties, [media])


SDA_SIZE = 4000787030016
SDB_SIZE = 2000398934016
SDC_SIZE = 1000204886016

REGISTRY = {"Entries": [
    device({
        "Protocol Characteristics": {"Physical Interconnect": "SATA"},
        "Device Characteristics": {"Product Name": "WDC WD40EFRX-68N32N0", "Product Revision Level": "82.00A82",
                                   "Serial Number": "WD-WCC7K4HT1DXZ", "Medium Type": "Rotational"},
        "device serial": "WD-WCC7K4HT1DXZ",
        "SMART Capable": True,
        "IOCFPlugInTypes": {ATA_SMART_TYPE: "ATA SMART"},
    }, whole_disk("sda", SDA_SIZE, "GUID_partition_scheme",
                  statistics(1843211, 412398223360, 922874, 301488947200),
                  [scheme("IOGUIDPartitionScheme", [
                      partition("sda1", SDA_SIZE - 2 * 1048576, GPT_LINUX, "6A1F0C2E-3D4B-4E5F-9A8B-7C6D5E4F3A21")])])),
    device({
        "Protocol Characteristics": {"Physical Interconnect": "SATA"},
        "Device Characteristics": {"Product Name": "ST2000DM008-2FR102", "Product Revision Level": "0001",
                                   "Serial Number": "ZFL0T8QX", "Medium Type": "Rotational"},
        "device serial": "ZFL0T8QX",
        "SMART Capable": True,
        "IOCFPlugInTypes": {ATA_SMART_TYPE: "ATA SMART"},
    }, whole_disk("sdb", SDB_SIZE, "GUID_partition_scheme",
                  statistics(734561, 98237184000, 301277, 40117665792),
                  [scheme("IOGUIDPartitionScheme", [
                      partition("sdb1", SDB_SIZE - 2 * 1048576, GPT_LINUX, "0B9D4C51-77E2-4A0C-8F3E-2D61C5A9B7E4")])])),
    device({
        "Protocol Characteristics": {"Physical Interconnect": "PCI-Express"},
        "Device Characteristics": {"Product Name": "Samsung SSD 970 EVO Plus 1TB", "Product Revision Level": "2B2QEXM7",
                                   "Serial Number": "S4EWNX0R912345K", "Medium Type": "Solid State"},
        "device serial": "S4EWNX0R912345K",
        "NVMe SMART Capable": True,
        "NamespaceID": 1,
        "IOCFPlugInTypes": {NVME_SMART_TYPE: "NVMe SMART"},
    }, whole_disk("nvme0n1", NVME_BLOCKS * 512, "GUID_partition_scheme",
                  statistics(20918233, 811237785600, 48112908, 1920466534400),
                  [scheme("IOGUIDPartitionScheme", [
                      partition("nvme0n1p1", 536870912, GPT_EFI, "1C3E5A7B-9D0F-4B2A-8C4E-6F8A0B2C4D6E"),
                      partition("nvme0n1p2", NVME_BLOCKS * 512 - 536870912 - 2 * 1048576, GPT_LINUX,
                                "2D4F6B8C-0E1A-4C3B-9D5F-7A9B1C3D5E7F")])])),
    # A USB 3 enclosure (Device Speed 3: SuperSpeed) whose bridge passes ATA commands; SMART is
    # reached through the bridge's plug-in type, the disk itself lists no SMART capability.
    device({
        "Protocol Characteristics": {"Physical Interconnect": "USB"},
        "Device Speed": 3,
        "Device Characteristics": {"Vendor Name": "TOSHIBA", "Product Name": "MQ04UBF100",
                                   "Product Revision Level": "JU000U", "Serial Number": "Y8RJT0QMT",
                                   "Medium Type": "Rotational"},
        "USB Serial Number": "20190718001234F",
        "IOCFPlugInTypes": {ATA_SMART_TYPE: "ATA SMART"},
    }, whole_disk("sdc", SDC_SIZE, "FDisk_partition_scheme",
                  statistics(90312, 7812456448, 4411, 1073741824),
                  [scheme("IOFDiskPartitionScheme", [
                      partition("sdc1", SDC_SIZE - 1048576, "Windows_NTFS")])],
                  removable=True)),
]}


FILES = {
    "sda.ata-smart": HEALTHY_SATA,
    "sdb.ata-smart": FAILING_SATA,
    "sdb.ata-exceeded": b"",
    "sdc.ata-smart": HEALTHY_USB,
    "nvme0n1.nvme-log": WORN_NVME_LOG,
    "nvme0n1.nvme-ctrl": WORN_NVME_CTRL,
    "nvme0n1.nvme-ns": WORN_NVME_NS,
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "registry.plist"), "wb") as out:
        plistlib.dump(REGISTRY, out, fmt=plistlib.FMT_XML, sort_keys=True)
    for name, data in FILES.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
