#pragma once

#include "foundation/strings/cn_string.h"
#include "foundation/strings/cn_wstring.h"
#include "viewer/render/layer_list.h"

#include <cstdint>
#include <span>

// The interface of every markup figure drawn over the image: polygons of the markup script, the
// rubber-band rectangle and the navigator rectangle. Geometry is kept in image coordinates and
// converted through the view geometry for drawing and hit testing. UI thread only.
struct CMarkupShape : ILayerChild {
    using Base = ILayerChild;
    static constexpr platform::com::IID iid = platform::com::guid("6BC5C880-9665-46F4-89B4-79798958D0CE");

    // Flags word bits.
    static constexpr uint32_t kVisible = 1;
    static constexpr uint32_t kControlPoints = 2;

    virtual void SetId(CnWString const& id) = 0;
    // Rectangle shapes store the rectangle normalised; a polygon answers false and ignores it.
    virtual bool SetRect(ImageRect const& rect) = 0;
    // Reads the items of a style text; absent keys leave their fields alone.
    virtual void ParseStyle(char const* style) = 0;
    // Every style item, "/key=value " one after the other.
    virtual CnString WriteStyle() = 0;
    // flags := (flags | set) & ~clear; answers the new flags.
    virtual uint32_t SetFlags(uint32_t set, uint32_t clear) = 0;
    virtual uint32_t GetFlags() = 0;
    // Moves the shape so that its bounds' top-left corner lands on `point`.
    virtual void MoveTo(ImagePoint point) = 0;
    virtual void Move(double dx, double dy) = 0;
    // The index of the control point at `point` (image coordinates), or -1.
    virtual int HitControlPoint(CViewGeometry const& geometry, ImagePoint point) = 0;
    // Indices out of range are ignored.
    virtual void SetControlPoint(int index, ImagePoint point) = 0;
    virtual void MoveControlPoint(int index, double dx, double dy) = 0;
    // False when the index is out of range.
    virtual bool GetControlPoint(int index, ImagePoint& point) = 0;
    // Vertices of a polygon; a rectangle has none and refuses them.
    virtual bool AddPoint(ImagePoint point) = 0;
    virtual int GetPointCount() = 0;
    virtual bool SetPoints(std::span<ImagePoint const> points) = 0;

protected:
    ~CMarkupShape() = default;
};

// Named text values attached to a shape by its host. Names are compared lower-cased.
struct CShapeParams : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("12FDF7D9-D87B-4D6F-945D-9DC5F32D5658");

    // Replaces any value stored under the name.
    virtual void Set(CnWString const& name, CnWString const& value) = 0;
    // The value, or the empty text for a name never set.
    virtual CnWString Get(CnWString const& name) = 0;

protected:
    ~CShapeParams() = default;
};

// Edge flags of a rectangle's control point: 1 left, 2 right, 4 top, 8 bottom; 0 for an index
// that is not one of the eight.
uint32_t ControlPointEdges(int index);

// A fresh shape id: a random GUID as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", or, when no random
// source is available, a process-wide counter from 1 as decimal text.
CnWString NewShapeId();
// Gives `shape` a fresh id and answers it.
CnWString AssignNewId(CMarkupShape& shape);
