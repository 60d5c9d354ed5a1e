"""Test Kivo node scripts from Python.

``kivo.compile`` runs kvi_generator on a script and gives a ``kivo.Image``;
``kivo.Node`` runs an image in the simulator on a virtual clock, with its
pins, ADC, NV parameters, incoming calls and recorded built-in calls as
Python objects; ``kivo.Mesh`` runs the nodes of a mesh file together.
``kivo.pytest_plugin`` gives pytest the ``kivo_compile`` fixture.
"""
from kivo.compiler import Image, compile
from kivo.errors import CompileError, ImageError, KivoError, NodeError, NodeFault, ScenarioError
from kivo.node import Event, Node, Reference
from kivo.mesh import Mesh

__all__ = [
    "CompileError", "Event", "Image", "ImageError", "KivoError", "Mesh", "Node", "NodeError", "NodeFault",
    "Reference", "ScenarioError", "compile",
]
