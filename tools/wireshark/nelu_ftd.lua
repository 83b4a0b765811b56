-- Wireshark dissector for the FTD links of NeluFTDAPI: the FTD frame header,
-- its extension tags, the FTDC header (TID, sequence series and number, chain
-- flag) and, for plain frames, every field item with its record's name and
-- members. Compressed and enciphered frames are labelled, not opened (use
-- nelu-decode with the link key for those). The record tables come from
-- nelu_ftd_tables.lua, generated from the library's own tables; keep the two
-- files side by side.
--
-- The TCP port is a preference (Edit > Preferences > Protocols > NELU_FTD, or
-- tshark -o nelu_ftd.tcp_port:18888); Decode As... works too.

local script_dir = (debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "")
local tables = dofile(script_dir .. "nelu_ftd_tables.lua")

local ftd = Proto("nelu_ftd", "FTD (NeluFTDAPI)")

local frame_types = {
    [0] = "empty frame",
    [1] = "FTDC package",
    [2] = "compressed package",
    [3] = "enciphered package",
    [0x40] = "link negotiation (DES)",
    [0x41] = "link negotiation (SM4)",
}
local tag_types = {
    [0x04] = "heartbeat",
    [0x10] = "negotiation request (DES)",
    [0x11] = "login version",
    [0x12] = "negotiation request (SM4)",
    [0xC0] = "negotiation refused",
    [0xC1] = "negotiation accepted",
    [0xC3] = "login answer cipher",
    [0xC4] = "negotiation refused",
    [0xC5] = "negotiation accepted",
}

local f = {
    type = ProtoField.uint8("nelu_ftd.type", "FTD type", base.HEX, frame_types),
    ext_len = ProtoField.uint8("nelu_ftd.ext_len", "Extension header length", base.DEC),
    content_len = ProtoField.uint16("nelu_ftd.content_len", "Content length", base.DEC),
    tag = ProtoField.none("nelu_ftd.tag", "Extension tag"),
    tag_type = ProtoField.uint8("nelu_ftd.tag.type", "Tag type", base.HEX, tag_types),
    tag_len = ProtoField.uint8("nelu_ftd.tag.len", "Tag length", base.DEC),
    tag_data = ProtoField.bytes("nelu_ftd.tag.data", "Tag data"),
    version = ProtoField.uint8("nelu_ftd.version", "FTDC version", base.DEC),
    tid = ProtoField.uint32("nelu_ftd.tid", "TID", base.DEC),
    chain = ProtoField.string("nelu_ftd.chain", "Chain flag"),
    seq_series = ProtoField.uint16("nelu_ftd.seq_series", "Sequence series", base.DEC),
    seq_no = ProtoField.uint32("nelu_ftd.seq_no", "Sequence number", base.DEC),
    field_count = ProtoField.uint16("nelu_ftd.field_count", "Field count", base.DEC),
    ftdc_len = ProtoField.uint16("nelu_ftd.ftdc_len", "FTDC content length", base.DEC),
    item = ProtoField.none("nelu_ftd.item", "Field item"),
    item_fid = ProtoField.uint32("nelu_ftd.item.fid", "Item field id", base.HEX),
    item_len = ProtoField.uint16("nelu_ftd.item.len", "Item data length", base.DEC),
    record = ProtoField.string("nelu_ftd.record", "Record"),
    member = ProtoField.string("nelu_ftd.member", "Member"),
    member_fid = ProtoField.uint16("nelu_ftd.member.field", "Member field", base.DEC),
    member_value = ProtoField.string("nelu_ftd.member.value", "Member value"),
    wrapped = ProtoField.bytes("nelu_ftd.wrapped", "Wrapped package"),
}
ftd.fields = f

ftd.prefs.tcp_port = Pref.uint("TCP port", 0, "The gateway's TCP port (0: none; use Decode As)")

-- ---- Member values --------------------------------------------------------------------

local function text_value(range)
    local s = range:string()
    return (s:gsub("[ %z]+$", ""))
end

local function digits_value(range, decimals)
    local s = text_value(range)
    local sign, digits = s:match("^%s*([+-]?)(%d*)")
    if digits == nil or digits == "" then return s end
    if #digits <= decimals then digits = string.rep("0", decimals + 1 - #digits) .. digits end
    local whole = digits:sub(1, #digits - decimals):gsub("^0+(%d)", "%1")
    if decimals == 0 then return sign .. whole end
    return sign .. whole .. "." .. digits:sub(#digits - decimals + 1)
end

local function member_value(range, enc, decimals)
    if enc == "text" then
        return '"' .. text_value(range) .. '"'
    elseif enc == "char" then
        local b = range:uint()
        if b >= 0x20 and b < 0x7F then return string.format("'%c'", b) end
        return string.format("0x%02x", b)
    elseif enc == "byte" then
        return tostring(range:uint())
    elseif enc == "uint16" then
        return tostring(range:uint())
    elseif enc == "int32" then
        return tostring(range:int())
    elseif enc == "int64" then
        return tostring(range:int64())
    elseif enc == "int64_100" then
        local v = range:int64()
        return tostring(v / 100) .. "." .. string.format("%02d", math.abs((v % 100):tonumber()))
    elseif enc == "decimal" then
        return digits_value(range, decimals)
    elseif enc == "date" or enc == "time" or enc == "datetime" then
        return text_value(range)
    end
    return nil
end

-- Members of one record, as far as the item's data reaches.
local function add_members(tree, tvb, offset, length, rec)
    for _, m in ipairs(rec.members) do
        local moff, width, enc, decimals, field = m[1], m[2], m[3], m[4], m[5]
        if enc ~= "spare" and moff + width <= length then
            local range = tvb(offset + moff, width)
            local value
            if tables.secret[field] or (rec.masked and rec.masked[field]) then
                value = "***"
            else
                value = member_value(range, enc, decimals) or ""
            end
            local label = string.format("[%d] field %d (%s %d): %s", moff, field, enc, width, value)
            local t = tree:add(f.member, range, label)
            t:set_text(label)
            t:add(f.member_fid, range, field):set_generated()
            t:add(f.member_value, range, value):set_generated()
        end
    end
end

-- ---- One frame ------------------------------------------------------------------------

local function frame_len(tvb, pinfo, offset)
    return 4 + tvb(offset + 1, 1):uint() + tvb(offset + 2, 2):uint()
end

local function dissect_frame(tvb, pinfo, root)
    local ftype = tvb(0, 1):uint()
    local elen = tvb(1, 1):uint()
    local klen = tvb(2, 2):uint()
    local to_gateway = ftd.prefs.tcp_port ~= 0 and pinfo.dst_port == ftd.prefs.tcp_port
    local tree = root:add(ftd, tvb(), "FTD " .. (frame_types[ftype] or "frame"))
    tree:add(f.type, tvb(0, 1))
    tree:add(f.ext_len, tvb(1, 1))
    tree:add(f.content_len, tvb(2, 2))

    local pos = 4
    local tag_end = 4 + elen
    while pos + 2 <= tag_end do
        local ttype = tvb(pos, 1):uint()
        local tlen = tvb(pos + 1, 1):uint()
        if pos + 2 + tlen > tag_end then break end
        local t = tree:add(f.tag, tvb(pos, 2 + tlen))
        t:set_text(string.format("Extension tag 0x%02X (%s), %d bytes", ttype,
                                 tag_types[ttype] or "unknown", tlen))
        t:add(f.tag_type, tvb(pos, 1))
        t:add(f.tag_len, tvb(pos + 1, 1))
        local rec = tables.tags[ttype]
        if rec ~= nil and tlen > 0 and not to_gateway then
            t:add(f.record, tvb(pos + 2, tlen), rec.name)
            add_members(t, tvb, pos + 2, tlen, rec)
        elseif tlen > 0 then
            t:add(f.tag_data, tvb(pos + 2, tlen))
        end
        pos = pos + 2 + tlen
    end

    local info = frame_types[ftype] or string.format("FTD type 0x%02x", ftype)
    local content = 4 + elen
    if ftype == 2 or ftype == 3 then
        local what = ftype == 2 and "compressed (LZO1X), not opened"
                                 or "enciphered, not opened (nelu-decode --link-key opens it)"
        if klen > 0 then tree:add(f.wrapped, tvb(content, klen)):append_text(" [" .. what .. "]") end
        tree:append_text(" [" .. what .. "]")
    elseif ftype == 1 and klen >= 16 then
        tree:add(f.version, tvb(content, 1))
        local tid = tvb(content + 1, 4):uint()
        local names = to_gateway and tables.requests or tables.tids
        tree:add(f.tid, tvb(content + 1, 4)):append_text(" (" .. (names[tid] or "unknown") .. ")")
        tree:add(f.chain, tvb(content + 5, 1))
        tree:add(f.seq_series, tvb(content + 6, 2))
        tree:add(f.seq_no, tvb(content + 8, 4))
        tree:add(f.field_count, tvb(content + 12, 2))
        tree:add(f.ftdc_len, tvb(content + 14, 2))
        info = string.format("TID %d %s, seq %d/%d, chain %s", tid, names[tid] or "",
                             tvb(content + 6, 2):uint(), tvb(content + 8, 4):uint(),
                             tvb(content + 5, 1):string())
        local ipos = content + 16
        local iend = content + klen
        while ipos + 6 <= iend do
            local fid = tvb(ipos, 4):uint()
            local dlen = tvb(ipos + 4, 2):uint()
            if ipos + 6 + dlen > iend then break end
            local rec = tables.items[fid]
            local it = tree:add(f.item, tvb(ipos, 6 + dlen))
            it:set_text(string.format("Field item 0x%04X %s, %d bytes", fid,
                                      rec and rec.name or "(unknown record)", dlen))
            it:add(f.item_fid, tvb(ipos, 4))
            it:add(f.item_len, tvb(ipos + 4, 2))
            if rec ~= nil then
                it:add(f.record, tvb(ipos + 6, dlen), rec.name)
                add_members(it, tvb, ipos + 6, dlen, rec)
            end
            ipos = ipos + 6 + dlen
        end
    end
    return info
end

function ftd.dissector(tvb, pinfo, root)
    pinfo.cols.protocol = "FTD"
    local infos = {}
    local function one(frame_tvb, frame_pinfo, frame_root)
        infos[#infos + 1] = dissect_frame(frame_tvb, frame_pinfo, frame_root)
        pinfo.cols.info = table.concat(infos, "; ")
        return frame_tvb:len()
    end
    dissect_tcp_pdus(tvb, root, 4, frame_len, one, true)
    return tvb:len()
end

local registered = 0
function ftd.prefs_changed()
    local tcp = DissectorTable.get("tcp.port")
    if registered ~= 0 then tcp:remove(registered, ftd) end
    registered = ftd.prefs.tcp_port
    if registered ~= 0 then tcp:add(registered, ftd) end
end

DissectorTable.get("tcp.port"):add_for_decode_as(ftd)
