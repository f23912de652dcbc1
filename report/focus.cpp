/*
 * Turns the facts of a run or of capture files into page text: a style block, the figures as JSON
 * in a script element, then the script that reads them. Each second becomes a compact entry or a
 * slot in parallel arrays, and the script finds it by position, so the order of fields, the length
 * of an entry and the filling of gaps form a contract between the C++ and the JavaScript here. Run
 * pages and capture pages share the style, the script and the layout of the game arrays; the
 * script tells them apart by the `captures` key. Where there is no timeline to show, the result is
 * an empty string.
 */
#include "report/focus.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace vopa::report::detail {

namespace {

using nlohmann::json;

// Tenths of a millisecond as a whole number: as precise as summary.json's figures, and short.
int64_t tenths(double ms) { return std::llround(ms * 10); }

// One hop's second: the shortest entry that still holds every figure (see pageData).
json hopEntry(const path::HopSecond& s) {
  // The script skips a falsy entry, so a plain 0 costs one digit and still holds the second's
  // place in the row.
  if (s.sent == 0 && s.received == 0) return 0;
  // The script tells the forms apart by length alone: under three fields there is no round trip,
  // five is a single answer, anything else is read as the nine-field form. A field added to one
  // form must keep these lengths distinct and be matched in `hopStretch`.
  if (s.received == 0 || !s.meanMs) return json::array({s.sent, s.received});
  // With one answer the mean is also the smallest, largest and last, and the spread is 0, so none
  // of these is written. Jitter goes out as a sum and a count, not an average, because sums can be
  // added over any stretch and divided once at the end.
  if (s.received == 1)
    return json::array(
        {s.sent, s.received, tenths(*s.meanMs), tenths(s.jitterSumMs), s.jitterCount});
  // The smallest, largest and last as their distance from the mean: a digit or two, not four.
  const int64_t mean = tenths(*s.meanMs);
  // Both sides are rounded before the subtraction, so the script's mean plus distance gives back
  // exactly the rounded figure. Answers of 30.06, 41.25 and 33.3 ms have a mean of 34.87, written
  // 349; the smallest is 301 - 349 = -48, the largest 413 - 349 = 64, the last 333 - 349 = -16. A
  // missing figure falls back to the mean and gives 0. The standard deviation is needed to pool
  // seconds: the script adds n * (sd² + mean²) for each.
  return json::array({s.sent, s.received, mean, tenths(s.minMs.value_or(*s.meanMs)) - mean,
                      tenths(s.maxMs.value_or(*s.meanMs)) - mean,
                      tenths(s.lastMs.value_or(*s.meanMs)) - mean, tenths(s.stdDevMs.value_or(0)),
                      tenths(s.jitterSumMs), s.jitterCount});
}

// Makes one slot of `srv` or `h1`. The script weights each second's mean by its answers, so the
// received count has to travel with the mean.
json probeEntry(const std::optional<facts::ProbeSecond>& p) {
  // An absent probe still takes a slot; leaving it out would shift every later second by one.
  if (!p) return 0;
  if (!p->meanMs) return json::array({p->sent, p->received});
  // Two probes with one answer at 95.55 ms become [2,1,956].
  return json::array({p->sent, p->received, tenths(*p->meanMs)});
}

// The game's figures over a timeline: bytes each way, re-sent, missing, frozen.
json gameArrays(const std::vector<facts::TimelineSecond>& t) {
  // The script reads these five arrays by number, `g[0]` to `g[4]`, so their order in the returned
  // array is fixed. They are filled side by side, and one index means the same second in each of
  // them.
  json to = json::array(), from = json::array(), resent = json::array(), missing = json::array(),
       frozen = json::array();
  for (const auto& s : t) {
    to.push_back(s.gameBytesToServer);
    from.push_back(s.gameBytesFromServer);
    resent.push_back(s.gameResent);
    missing.push_back(s.gameMissing);
    // Written as a number so that the script's plain sum over a stretch gives the count of frozen
    // seconds.
    frozen.push_back(s.gameFreeze ? 1 : 0);
  }
  return json::array({to, from, resent, missing, frozen});
}

// The data as a script element no text inside can end: every `<` (which JSON has only inside
// strings) written as its escape, so neither `</script>` nor `<!--` can appear.
std::string dataScript(const json& data) {
  // Compact output, with non-ASCII text left as UTF-8. The `replace` handler turns invalid UTF-8
  // into U+FFFD; the default handler would throw, and one bad byte in an address would then cost
  // the whole page.
  const std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out = "<script type=\"application/json\" id=\"page-data\">";
  // The 16 spare bytes cover the closing tag and one escape; each escape adds five bytes, and the
  // string grows by itself if there are more.
  out.reserve(out.size() + text.size() + 16);
  for (char c : text) {
    // Going byte by byte is enough, since no byte of a multi-byte UTF-8 character equals `<`.
    // JSON.parse turns the escape back, so the script sees the original text.
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  // The closing tag is added after the escaping, because it has to stay a real tag.
  return out + "</script>\n";
}

// The focus's own look: the stretch's shading, the controls under the chart, the box of the
// stretch's figures, a picked hop's row.
constexpr const char* kStyle = R"(<style>
.focus-band{fill:#fbc02d;opacity:.28;pointer-events:none}
.focus{margin:.3em 0 .6em;font-size:.92em}.focus p{margin:.2em 0}.focus input{vertical-align:middle;width:12em}
.focus-box{border:1px solid #bbb;border-radius:4px;padding:.3em .6em;background:#fafafa}
.focus-box p{margin:.1em 0}tr.hop{cursor:pointer}tr.hop.picked td{background:#fff3c4}
svg#timeline,svg.chart{touch-action:pan-y;cursor:crosshair}g.picked path{fill:none;stroke-width:1.6;stroke-dasharray:6 3}
</style>
)";

// The script, plain and small. A stretch is a first and last window second, both counted; the
// chart's geometry comes from its data attributes, or from its layout's defaults without them.
constexpr const char* kScript = R"JS(<script>
(function(){
var node=document.getElementById('page-data');if(!node)return;
var D=JSON.parse(node.textContent);
function pair(zh,en){return '<span lang="zh-Hant">'+zh+'</span> <span lang="en">'+en+'</span>';}
function fig(v){if(v==null||!isFinite(v))return '\u2013';var s=v.toFixed(1);return s.slice(-2)=='.0'?s.slice(0,-2):s;}
function num(svg,k,d){var v=parseFloat(svg.getAttribute('data-'+k));return isFinite(v)?v:d;}
function two(n){return (n<10?'0':'')+n;}
function clock(t0,off,s){var d=new Date(t0+s*1000+off*60000);
return two(d.getUTCHours())+':'+two(d.getUTCMinutes())+':'+two(d.getUTCSeconds());}
function sum(a,from,to,first){var t=0;for(var s=from;s<=to;s++){var v=a[s-first];if(v)t+=v;}return t;}
// The probes of the server or hop 1 over a stretch: loss and mean round trip.
function probes(a,from,to,first){var sn=0,rc=0,ms=0;for(var s=from;s<=to;s++){var e=a[s-first];
if(!e)continue;sn+=e[0];rc+=e[1];if(e.length>2)ms+=e[2]/10*e[1];}
return {sn:sn,rc:rc,loss:sn?100*(sn-rc)/sn:null,avg:rc?ms/rc:null};}
function gameBox(g,from,to,first){var fz=sum(g[4],from,to,first);
return '<p>'+pair('遊戲連線：送往伺服器 '+sum(g[0],from,to,first)+' 位元組，從伺服器收到 '+sum(g[1],from,to,first)+
' 位元組，重送 '+sum(g[2],from,to,first)+' 個區段，遺失 '+sum(g[3],from,to,first)+' 個區段，卡住 '+fz+' 秒',
'Game connection: '+sum(g[0],from,to,first)+' bytes to the server, '+sum(g[1],from,to,first)+' bytes from it, '+
sum(g[2],from,to,first)+' segments sent again, '+sum(g[3],from,to,first)+' missing, '+fz+' s frozen')+'</p>';}
function probeLine(zh,en,p){return '<p>'+pair(zh+'：遺失 '+(p.loss==null?'\u2013':fig(p.loss)+'%')+'（'+(p.sn-p.rc)+'／'+p.sn+
'），平均來回 '+fig(p.avg)+' 毫秒',en+': '+(p.loss==null?'\u2013':fig(p.loss)+'%')+' lost ('+(p.sn-p.rc)+' of '+p.sn+
'), mean round trip '+fig(p.avg)+' ms')+'</p>';}
// A hop's figures over a stretch, as the hop table shows the whole window's.
function hopStretch(h,from,to){var sn=0,rc=0,tot=0,sq=0,best=null,worst=null,last=null,js=0,jc=0;
for(var i=3;i<h.length;i++){var s=h[2]+i-3,e=h[i];if(s<from||s>to||!e)continue;sn+=e[0];rc+=e[1];
if(e.length<3)continue;var one=e.length==5,n=e[1],m=e[2]/10,lo=one?m:(e[2]+e[3])/10,hi=one?m:(e[2]+e[4])/10,sd=one?0:e[6]/10;
last=one?m:(e[2]+e[5])/10;js+=e[one?3:7]/10;jc+=e[one?4:8];tot+=m*n;sq+=n*(sd*sd+m*m);
best=best==null?lo:Math.min(best,lo);worst=worst==null?hi:Math.max(worst,hi);}
var avg=rc?tot/rc:null;
return {loss:sn?fig(100*(sn-rc)/sn)+'%':'\u2013',snt:String(sn),last:fig(last),avg:fig(avg),best:fig(best),
wrst:fig(worst),stdev:rc?fig(Math.sqrt(Math.max(sq/rc-avg*avg,0))):'\u2013',jitter:jc?fig(js/jc):'\u2013'};}
// The focus on one chart: pointer drags and two sliders pick a stretch; apply(from,to) shows it,
// apply(null) the whole window again.
function focusOn(svg,first,n,t0,off,apply){
var x0=num(svg,'x0',70),x1=num(svg,'x1',990);first=num(svg,'first',first);n=num(svg,'seconds',n);
t0=num(svg,'start-ms',t0);off=num(svg,'utc-offset',off);
var last=first+n-1,ns='http://www.w3.org/2000/svg',vb=svg.viewBox.baseVal;
function name(a,b){var s=a==b?a:a+'\u2013'+b;if(t0==null)return pair('第 '+s+' 秒','second'+(a==b?' ':'s ')+s);
var c=a==b?clock(t0,off,a):clock(t0,off,a)+'\u2013'+clock(t0,off,b);return c+' '+pair('（第 '+s+' 秒）','(second'+(a==b?' ':'s ')+s+')');}
var box=document.createElement('div');box.className='focus';
box.innerHTML='<p><b>'+pair('焦點：','Focus:')+'</b> <span class="focus-name"></span> <button type="button" class="focus-reset">'+
pair('整個觀察期間','Whole window')+'</button></p><p>'+pair('在圖上拖曳選擇一段時間，或用滑桿：','Drag across the chart to pick a stretch, or use the sliders:')+
' <label>'+pair('從','From')+' <input type="range" class="focus-from"></label> <label>'+pair('到','To')+
' <input type="range" class="focus-to"></label></p><div class="focus-box" hidden></div>';
svg.parentNode.insertBefore(box,svg.nextSibling);
var label=box.querySelector('.focus-name'),inputs=box.querySelectorAll('input'),figures=box.querySelector('.focus-box');
for(var k=0;k<2;k++){inputs[k].min=first;inputs[k].max=last;inputs[k].step=1;}
var band=document.createElementNS(ns,'rect');band.setAttribute('class','focus-band');band.setAttribute('y',vb.y);
band.setAttribute('height',vb.height);band.style.display='none';var pk=svg.querySelector('g.picked');
if(pk&&pk.parentNode==svg)svg.insertBefore(band,pk);else svg.appendChild(band);
function show(a,b){if(a==null){inputs[0].value=first;inputs[1].value=last;band.style.display='none';figures.hidden=true;
label.innerHTML=pair('整個觀察期間','the whole window')+' '+name(first,last);apply(null,null,figures);return;}
if(a>b){var t=a;a=b;b=t;}inputs[0].value=a;inputs[1].value=b;var w=(x1-x0)/n;band.setAttribute('x',x0+(a-first)*w);
band.setAttribute('width',(b-a+1)*w);band.style.display='';label.innerHTML=name(a,b);figures.hidden=false;apply(a,b,figures);}
function at(ev){var p=svg.createSVGPoint();p.x=ev.clientX;p.y=ev.clientY;var q=p.matrixTransform(svg.getScreenCTM().inverse());
return Math.max(first,Math.min(last,first+Math.floor((q.x-x0)/(x1-x0)*n)));}
var from=null;
svg.addEventListener('pointerdown',function(ev){if(ev.button!==0)return;from=at(ev);svg.setPointerCapture(ev.pointerId);show(from,from);ev.preventDefault();});
svg.addEventListener('pointermove',function(ev){if(from!=null)show(from,at(ev));});
svg.addEventListener('pointerup',function(ev){if(from!=null)show(from,at(ev));from=null;});
for(k=0;k<2;k++)inputs[k].addEventListener('input',function(){show(+inputs[0].value,+inputs[1].value);});
box.querySelector('.focus-reset').addEventListener('click',function(){show(null);});
show(null);return svg;}
if(D.captures){D.captures.forEach(function(c){var svg=document.getElementById(c[0]);if(!svg)return;
focusOn(svg,c[1],c[2],null,0,function(a,b,fb){if(a!=null)fb.innerHTML=gameBox(c[3],a,b,c[1]);});});return;}
var svg=document.querySelector('svg#timeline');if(!svg)return;
var rows=document.querySelectorAll('table#hops tr.hop'),saved=[];
for(var r=0;r<rows.length;r++){var cells=rows[r].querySelectorAll('td[data-k]'),keep={};
for(var c=0;c<cells.length;c++)keep[cells[c].getAttribute('data-k')]=cells[c].innerHTML;saved.push(keep);}
focusOn(svg,D.first,D.n,D.t0,D.off,function(a,b,fb){
for(var r=0;r<rows.length&&r<D.hops.length;r++){var v=a==null?saved[r]:hopStretch(D.hops[r],a,b),
cells=rows[r].querySelectorAll('td[data-k]');for(var c=0;c<cells.length;c++)cells[c].innerHTML=v[cells[c].getAttribute('data-k')];}
if(a!=null)fb.innerHTML=gameBox(D.game,a,b,D.first)+probeLine('遊戲伺服器','Game server',probes(D.srv,a,b,D.first))+
probeLine('第 1 個躍點','Hop 1',probes(D.h1,a,b,D.first));});
// A hop's row clicked draws its round trip in the chart's picked group; clicked again, removes it.
var g=svg.querySelector('g.picked');if(!g){g=document.createElementNS('http://www.w3.org/2000/svg','g');
g.setAttribute('class','picked');svg.appendChild(g);}
var top=num(svg,'rtt-top',1);
var y0=num(svg,'rtt-y0',180),y1=num(svg,'rtt-y1',30),x0=num(svg,'x0',70),x1=num(svg,'x1',990),
first=num(svg,'first',D.first),n=num(svg,'seconds',D.n),w=(x1-x0)/n,colours=['#000000','#b8860b','#00b8e6','#8b0000','#556b2f'];
function line(h,colour){var d='',prev=false;for(var i=3;i<h.length;i++){var e=h[i],s=h[2]+i-3;
if(!e||e.length<3||s<first||s>=first+n){prev=false;continue;}var y=(y0+(y1-y0)*Math.min(e[2]/10,top)/top).toFixed(1),
x=x0+(s-first)*w;var alone=!prev&&!(h[i+1]&&h[i+1].length>2);d+=alone?'M'+x.toFixed(1)+','+y+'h'+w.toFixed(1):
(prev?'L':'M')+(x+w/2).toFixed(1)+','+y;prev=true;}
var p=document.createElementNS('http://www.w3.org/2000/svg','path');p.setAttribute('d',d);p.setAttribute('stroke',colour);
p.setAttribute('data-hop',h[0]);var t=document.createElementNS('http://www.w3.org/2000/svg','title');t.textContent=h[0]+' '+h[1];
p.appendChild(t);return p;}
for(r=0;r<rows.length&&r<D.hops.length;r++)(function(row,h){row.title='點一下，在圖上畫出這個躍點的來回時間 / Click to draw this hop\'s round trip on the chart';
row.addEventListener('click',function(){
var had=g.querySelector('path[data-hop="'+h[0]+'"]');if(had){g.removeChild(had);row.classList.remove('picked');return;}
g.appendChild(line(h,colours[g.querySelectorAll('path').length%colours.length]));row.classList.add('picked');});})(rows[r],D.hops[r]);
})();
</script>
)JS";

}  // namespace

// Hops and timeline are placed differently. A hop's row carries its own first second and has its
// gaps filled here, while the timeline's arrays are written as they come and looked up by distance
// from `first`, so the timeline needs one entry for each second, in order.
std::string pageData(const facts::RunFacts& f) {
  const std::vector<facts::TimelineSecond>& t = f.timeline;
  // This also guards `t.front()` below, which needs at least one entry.
  if (t.empty()) return "";
  json hops = json::array();
  for (const path::HopFacts& h : f.path.hops) {
    // No hop is skipped, even one without an address, which shows as `*`: the script pairs table
    // rows with hops by index alone.
    json hop =
        json::array({h.ttl, h.addresses.empty() ? std::string("*") : h.addresses.front().address});
    // The script works out an entry's second as this value plus its index minus 3, the three
    // leading fields being ttl, address and this one. A hop without seconds gets 0 here and no
    // entries after it.
    hop.push_back(h.seconds.empty() ? 0 : h.seconds.front().second);
    // The second the next entry of the row stands for.
    int64_t next = h.seconds.empty() ? 0 : h.seconds.front().second;
    for (const path::HopSecond& s : h.seconds) {
      // Fills the gap before `s`. Seconds 2, 4 and 5 give a first second of 2, then an entry, a 0
      // and two entries. The seconds must ascend without repeats: a repeated or earlier one would
      // add an entry with no gap to fill and push the later ones out of place.
      for (; next < s.second; ++next) hop.push_back(0);
      hop.push_back(hopEntry(s));
      next = s.second + 1;
    }
    hops.push_back(std::move(hop));
  }
  // Both come from the same timeline as the game arrays, so one index serves all three.
  json srv = json::array(), h1 = json::array();
  for (const auto& s : t) {
    srv.push_back(probeEntry(s.server));
    h1.push_back(probeEntry(s.firstHop));
  }
  // The start is null when it is not above 0; the script then names a stretch by its second
  // numbers alone instead of clock times, unless the chart's own attribute supplies a start.
  json data = {{"first", t.front().second},
               {"n", t.size()},
               {"t0", f.window.startedUnixMs > 0 ? json(f.window.startedUnixMs) : json()},
               {"off", f.window.utcOffsetMinutes},
               {"hops", std::move(hops)},
               {"game", gameArrays(t)},
               {"srv", std::move(srv)},
               {"h1", std::move(h1)}};
  return dataScript(data);
}

// Relies on `pageData` being empty exactly when there is no timeline, so that such a page carries
// neither style nor script.
std::string runFocus(const facts::RunFacts& f) {
  std::string data = pageData(f);
  // The data must come before the script, which looks up `page-data` as soon as it runs and stops
  // if the element is not there yet.
  return data.empty() ? "" : std::string(kStyle) + data + kScript;
}

// Builds one entry for each file with a timeline; the script attaches a separate focus to each
// chart, and only the game's figures are recomputed.
std::string captureFocus(const std::vector<analysis::CaptureHealth>& files) {
  json captures = json::array();
  // The index counts skipped files too, so the chart ids keep the files' own numbers: if the
  // second of three is skipped, the entries are `capture-1` and `capture-3`.
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].linkType < 0) continue;
    const std::vector<facts::TimelineSecond> t =
        facts::captureTimeline(files[i], facts::gameView(files[i]));
    // Keeps `t.front()` below valid, as in `pageData`.
    if (t.empty()) continue;
    // The script reads these by position: `c[0]` is the element to find, `c[1]` and `c[2]` the
    // range for the sliders, `c[3]` the game arrays. The chart's own data attributes override the
    // range.
    captures.push_back(
        json::array({format("capture-%d", i + 1), t.front().second, t.size(), gameArrays(t)}));
  }
  if (captures.empty()) return "";
  // The inner pair starts with a string, so the JSON library makes an object of it, not an array.
  // Its `captures` key sends the script down the capture branch, which returns before it looks for
  // a run's chart and hop table.
  return std::string(kStyle) + dataScript({{"captures", std::move(captures)}}) + kScript;
}

}  // namespace vopa::report::detail
