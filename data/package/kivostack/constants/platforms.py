"""Platforms a node can run on: radio modules, evaluation boards and chips.

The texts of PLATFORM_IDS_BY_NAME are the values --platform takes. Ids 21 and
22 are not used.
"""

KN100 = 0
KN110 = 1
KN120 = 2
KN130 = 3
KN140 = 4
KN150 = 5
KN200 = 6
KN210 = 7
KN220 = 8
KN230 = 9
KN240 = 10
KN250 = 11
KN260 = 12
KN300 = 13
KN310 = 14
KN320 = 15
KN330 = 16
KE1_BOARD = 17
KE2_BOARD = 18
KE3_BOARD = 19
KE4_BOARD = 20
KG1_GATEWAY = 23
KG2_GATEWAY = 24
KD1_DEMO = 25
KD2_DEMO = 26
KU1_USB = 27
KU2_USB = 28
KS1_SENSOR = 29
KS2_SENSOR = 30
CHIP_KC128A = 31
CHIP_KC128B = 32
CHIP_KC256 = 33
CHIP_KC1284 = 34
VIRTUAL = 35

# (id, --platform text, display name)
_PLATFORMS = (
    (KN100, "kn100", "KN100 radio module"),
    (KN110, "kn110", "KN110 radio module"),
    (KN120, "kn120", "KN120 long-range radio module"),
    (KN130, "kn130", "KN130 radio module"),
    (KN140, "kn140", "KN140 radio module"),
    (KN150, "kn150", "KN150 low-power radio module"),
    (KN200, "kn200", "KN200 radio module"),
    (KN210, "kn210", "KN210 radio module with amplifier"),
    (KN220, "kn220", "KN220 radio module"),
    (KN230, "kn230", "KN230 radio module"),
    (KN240, "kn240", "KN240 radio module"),
    (KN250, "kn250", "KN250 sub-GHz radio module"),
    (KN260, "kn260", "KN260 sub-GHz radio module"),
    (KN300, "kn300", "KN300 radio module"),
    (KN310, "kn310", "KN310 radio module with amplifier"),
    (KN320, "kn320", "KN320 radio module"),
    (KN330, "kn330", "KN330 radio module"),
    (KE1_BOARD, "ke1", "KE1 evaluation board"),
    (KE2_BOARD, "ke2", "KE2 evaluation board"),
    (KE3_BOARD, "ke3", "KE3 evaluation board"),
    (KE4_BOARD, "ke4", "KE4 evaluation board"),
    (KG1_GATEWAY, "kg1", "KG1 gateway"),
    (KG2_GATEWAY, "kg2", "KG2 gateway"),
    (KD1_DEMO, "kd1", "KD1 demonstration kit"),
    (KD2_DEMO, "kd2", "KD2 demonstration kit"),
    (KU1_USB, "ku1", "KU1 USB radio adapter"),
    (KU2_USB, "ku2", "KU2 USB radio adapter"),
    (KS1_SENSOR, "ks1", "KS1 sensor node"),
    (KS2_SENSOR, "ks2", "KS2 sensor node"),
    (CHIP_KC128A, "kc128a", "KC128A radio chip"),
    (CHIP_KC128B, "kc128b", "KC128B radio chip"),
    (CHIP_KC256, "kc256", "KC256 radio chip"),
    (CHIP_KC1284, "kc1284", "KC1284 radio chip"),
    (VIRTUAL, "virtual", "Virtual node (simulator)"),
)

PLATFORM_IDS_BY_NAME = {text: pid for pid, text, _ in _PLATFORMS}
PLATFORM_NAMES_BY_ID = {pid: name for pid, _, name in _PLATFORMS}
