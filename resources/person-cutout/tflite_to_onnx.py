#!/usr/bin/env python3
"""Turns the person-segmentation model of the npm package
@mediapipe/selfie_segmentation (a TensorFlow Lite flat buffer) into the ONNX
network the cutout runs with OpenCV's dnn module.

    tflite_to_onnx.py <model.tflite> <model.onnx>

Only what that model holds is understood: float16 weights behind DEQUANTIZE,
CONV_2D, DEPTHWISE_CONV_2D, HARD_SWISH, RELU, LOGISTIC, the global
AVERAGE_POOL_2D of its squeeze-and-excite blocks, ADD, MUL, RESIZE_BILINEAR
and the custom transposed convolution with bias at its end. Anything else
stops the conversion, so a changed model never turns into a wrong network.
The TensorFlow Lite layout (NHWC, kernels OHWI) becomes ONNX's (NCHW, OIHW);
TensorFlow's SAME padding becomes explicit pads.
"""

import os
import sys

import flatbuffers
import numpy as np
import onnx
from flatbuffers import number_types as kinds
from flatbuffers.table import Table
from onnx import TensorProto, helper, numpy_helper

# Builtin operator codes of the TensorFlow Lite schema.
ADD, AVERAGE_POOL_2D, CONV_2D, DEPTHWISE_CONV_2D, DEQUANTIZE = 0, 1, 3, 4, 6
LOGISTIC, MUL, RELU, RESIZE_BILINEAR, CUSTOM, HARD_SWISH = 14, 18, 19, 23, 32, 117
TENSOR_TYPES = {0: np.float32, 1: np.float16, 2: np.int32}
PADDING_SAME = 0


class ConversionError(Exception):
    pass


# Flat buffer tables are read field by field; the field numbers are the schema's.
def _field(table, number):
    return table.Offset(4 + 2 * number)


def _scalar(table, number, kind, default=0):
    offset = _field(table, number)
    return table.Get(kind, offset + table.Pos) if offset else default


def _table(table, number):
    offset = _field(table, number)
    return Table(table.Bytes, table.Indirect(offset + table.Pos)) if offset else None


def _tables(table, number):
    offset = _field(table, number)
    if not offset:
        return []
    start = table.Vector(offset)
    return [Table(table.Bytes, table.Indirect(start + 4 * i)) for i in range(table.VectorLen(offset))]


def _ints(table, number):
    offset = _field(table, number)
    if not offset:
        return []
    start = table.Vector(offset)
    return [table.Get(kinds.Int32Flags, start + 4 * i) for i in range(table.VectorLen(offset))]


def _text(table, number):
    offset = _field(table, number)
    return table.String(offset + table.Pos).decode() if offset else None


def _bytes(table, number):
    offset = _field(table, number)
    if not offset:
        return b""
    start = table.Vector(offset)
    return bytes(table.Bytes[start:start + table.VectorLen(offset)])


def same_pads(size, kernel, stride):
    """TensorFlow's SAME padding as ONNX pads (begins, then ends): the odd pixel goes to the end."""
    begins, ends = [], []
    for n, k, s in zip(size, kernel, stride):
        total = max((-(-n // s) - 1) * s + k - n, 0)
        begins.append(total // 2)
        ends.append(total - total // 2)
    return begins + ends


def convert(tflite_bytes):
    buffer = bytearray(tflite_bytes)
    model = Table(buffer, flatbuffers.encode.Get(flatbuffers.packer.uoffset, buffer, 0))
    codes = [(max(_scalar(code, 0, kinds.Int8Flags), _scalar(code, 3, kinds.Int32Flags)), _text(code, 1))
             for code in _tables(model, 1)]
    buffers = _tables(model, 4)
    subgraphs = _tables(model, 2)
    if len(subgraphs) != 1:
        raise ConversionError("expected one subgraph, found %d" % len(subgraphs))
    graph = subgraphs[0]
    tensors = _tables(graph, 0)

    def name(index):
        return _text(tensors[index], 3)

    def shape(index):
        return _ints(tensors[index], 0)

    def data(index):
        tensor = tensors[index]
        kind = _scalar(tensor, 1, kinds.Int8Flags)
        raw = _bytes(buffers[_scalar(tensor, 2, kinds.Uint32Flags)], 0)
        if not raw or kind not in TENSOR_TYPES:
            raise ConversionError("tensor %s holds no constant data" % name(index))
        return np.frombuffer(raw, dtype=TENSOR_TYPES[kind]).reshape(shape(index))

    constants = {}
    nodes = []
    initializers = []

    def constant(index):
        key = name(index)
        if key in constants:
            return constants[key]
        return data(index).astype(np.float32)

    def initializer(key, array):
        initializers.append(numpy_helper.from_array(np.ascontiguousarray(array, dtype=np.float32), key))
        return key

    for operator in _tables(graph, 3):
        code, custom = codes[_scalar(operator, 0, kinds.Uint32Flags)]
        inputs = _ints(operator, 1)
        output = name(_ints(operator, 2)[0])
        options = _table(operator, 4)
        if code == DEQUANTIZE:
            constants[output] = data(inputs[0]).astype(np.float32)
        elif code in (CONV_2D, DEPTHWISE_CONV_2D):
            weights, bias = constant(inputs[1]), constant(inputs[2])
            _, height, width, channels = shape(inputs[0])
            padding = _scalar(options, 0, kinds.Int8Flags)
            stride_w, stride_h = _scalar(options, 1, kinds.Int32Flags, 1), _scalar(options, 2, kinds.Int32Flags, 1)
            if code == CONV_2D:
                activation = _scalar(options, 3, kinds.Int8Flags)
                dilation = (_scalar(options, 5, kinds.Int32Flags, 1), _scalar(options, 4, kinds.Int32Flags, 1))
                kernel, group = weights.transpose(0, 3, 1, 2), 1
            else:
                if _scalar(options, 3, kinds.Int32Flags, 1) != 1:
                    raise ConversionError("depth multiplier other than 1 in %s" % output)
                activation = _scalar(options, 4, kinds.Int8Flags)
                dilation = (_scalar(options, 6, kinds.Int32Flags, 1), _scalar(options, 5, kinds.Int32Flags, 1))
                kernel, group = weights.transpose(3, 0, 1, 2), channels
            if dilation != (1, 1) or activation not in (0, 1):
                raise ConversionError("unsupported convolution options in %s" % output)
            kernel_size = list(kernel.shape[2:])
            pads = same_pads((height, width), kernel_size, (stride_h, stride_w)) if padding == PADDING_SAME else [0, 0, 0, 0]
            target = output + "/linear" if activation else output
            nodes.append(helper.make_node("Conv", [name(inputs[0]), initializer(output + "/W", kernel), initializer(output + "/B", bias)],
                                          [target], kernel_shape=kernel_size, strides=[stride_h, stride_w], pads=pads, group=group))
            if activation:
                nodes.append(helper.make_node("Relu", [target], [output]))
        elif code in (HARD_SWISH, RELU, LOGISTIC):
            kind = {HARD_SWISH: "HardSwish", RELU: "Relu", LOGISTIC: "Sigmoid"}[code]
            nodes.append(helper.make_node(kind, [name(inputs[0])], [output]))
        elif code == AVERAGE_POOL_2D:
            _, height, width, _ = shape(inputs[0])
            window = (_scalar(options, 4, kinds.Int32Flags), _scalar(options, 3, kinds.Int32Flags))
            if window != (height, width) or _scalar(options, 5, kinds.Int8Flags):
                raise ConversionError("average pooling that is not global in %s" % output)
            nodes.append(helper.make_node("GlobalAveragePool", [name(inputs[0])], [output]))
        elif code in (ADD, MUL):
            if options and _scalar(options, 0, kinds.Int8Flags):
                raise ConversionError("fused activation in %s" % output)
            nodes.append(helper.make_node("Add" if code == ADD else "Mul", [name(inputs[0]), name(inputs[1])], [output]))
        elif code == RESIZE_BILINEAR:
            align_corners = _scalar(options, 2, kinds.BoolFlags)
            half_pixel = _scalar(options, 3, kinds.BoolFlags)
            target_height, target_width = (int(v) for v in data(inputs[1]))
            _, height, width, _ = shape(inputs[0])
            scales = np.array([1, 1, target_height / height, target_width / width], np.float32)
            mode = "align_corners" if align_corners else "half_pixel" if half_pixel else "asymmetric"
            nodes.append(helper.make_node("Resize", [name(inputs[0]), "", initializer(output + "/scales", scales)], [output],
                                          mode="linear", coordinate_transformation_mode=mode))
        elif code == CUSTOM and custom == "Convolution2DTransposeBias":
            # Its options are the raw transposed-convolution parameters: padding, stride width, stride height.
            _, stride_w, stride_h = (int(v) for v in np.frombuffer(_bytes(operator, 5), dtype=np.int32)[:3])
            weights, bias = constant(inputs[1]), constant(inputs[2])
            kernel = weights.transpose(3, 0, 1, 2)
            if list(kernel.shape[2:]) != [stride_h, stride_w]:
                raise ConversionError("transposed convolution whose kernel is not its stride in %s" % output)
            nodes.append(helper.make_node("ConvTranspose", [name(inputs[0]), initializer(output + "/W", kernel), initializer(output + "/B", bias)],
                                          [output], kernel_shape=list(kernel.shape[2:]), strides=[stride_h, stride_w]))
        else:
            raise ConversionError("operator %s%s in %s is not understood" % (code, " (%s)" % custom if custom else "", output))

    graph_input, graph_output = _ints(graph, 1), _ints(graph, 2)
    if len(graph_input) != 1 or len(graph_output) != 1:
        raise ConversionError("expected one input and one output")
    _, height, width, channels = shape(graph_input[0])
    _, _, _, answers = shape(graph_output[0])
    onnx_graph = helper.make_graph(
        nodes, "person_segmentation",
        [helper.make_tensor_value_info(name(graph_input[0]), TensorProto.FLOAT, [1, channels, height, width])],
        [helper.make_tensor_value_info(name(graph_output[0]), TensorProto.FLOAT, [1, answers, height, width])],
        initializers)
    result = helper.make_model(onnx_graph, opset_imports=[helper.make_opsetid("", 14)], producer_name="vorlaneai")
    # The IR version that OpenCV's importer of Debian 12 reads.
    result.ir_version = 7
    onnx.checker.check_model(result)
    return result


def main():
    if len(sys.argv) != 3:
        print("usage: tflite_to_onnx.py <model.tflite> <model.onnx>", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as source:
        tflite = source.read()
    try:
        result = convert(tflite)
    except ConversionError as error:
        print("tflite_to_onnx: %s" % error, file=sys.stderr)
        return 1
    partial = sys.argv[2] + ".part"
    onnx.save(result, partial)
    os.replace(partial, sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
